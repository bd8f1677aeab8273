// names.h: the names that lines of both dialects of OBJ files give.
#pragma once

#include <cstring>
#include <string_view>

#include "../scanner.h"

namespace tarn {

// A word up to a NUL in it: the name a C string of it holds.
inline std::string_view nameView(Word word)
{
    // The blanks before a NUL byte end the name as the line's end would.
    size_t size = strnlen(word.begin, word.size());
    while (size && isBlank(word.begin[size - 1]))
        --size;
    return std::string_view(word.begin, size);
}

// The name a group line gives its group: the rest of its line as a name,
// or "default" when that is empty.
inline Word groupName(Scanner* s)
{
    std::string_view name = nameView(takeRestOfLine(s));
    if (name.empty())
        name = "default";
    return Word{name.data(), name.data() + name.size()};
}

} // namespace tarn
