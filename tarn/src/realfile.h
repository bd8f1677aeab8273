// realfile.h: what the real-file readers of OBJ and MTL files share.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/escape.h"
#include "internal.h"
#include "read/names.h"
#include "read/warnings.h"
#include "scanner.h"

namespace tarn {

// Skips blanks, and a backslash that ends a line together with that line
// end, so that the next line continues this one. At the end of the input
// the backslash joins nothing and is passed over like a blank.
inline void skipBlanksJoined(Scanner* s)
{
    for (;;) {
        skipBlanks(s);
        if (*s->cur != '\\')
            return;
        const char* p = s->cur + 1;
        while (isBlank(*p))
            ++p;
        if (*p != '\n')
            return;
        s->cur = const_cast<char*>(p);
        if (p >= s->end)
            return;
        nextLine(s);
    }
}

// Moves past a UTF-8 byte order mark at the start of the input.
inline void skipByteOrderMark(Scanner* s)
{
    if (memcmp(s->cur, "\xEF\xBB\xBF", 3) == 0)
        s->cur += 3;
}

std::string wordText(Word word);

// A heap copy of the word's name (up to a NUL in it); throws std::bad_alloc
// when memory runs out, as every allocation of the real-file readers does.
char* ownedCopy(Word word);
char* ownedCopy(const std::string& text);

// The directory part of path, up to and with its last "/" (tarnDirPrefix).
std::string directoryOf(const char* path);

// Case-insensitive comparison of a word with a keyword.
bool isKeyword(Word word, const char* keyword);

// The files a read has opened, by device and inode.
using FileIdentities = std::set<std::pair<uint64_t, uint64_t>>;

// Reads a material library in the real-file mode and appends its materials
// (their library set to name) to materials. objpath is the model's path;
// objline the line that names the library. A library that can't be opened
// is a warning; a bad number or a failed read is a failure. A file already
// in files (a library named another way before) is not read again: *again
// tells; the others are added.
bool readRealLibrary(const char* objpath, unsigned long objline, const std::string& name,
                     std::vector<TarnMaterial>* materials, FileIdentities* files, bool* again,
                     Warnings* warnings, Failure* failure);

// A material with every start value, named name (copied).
TarnMaterial defaultMaterial(const char* name);

// Fails the read of file as written to while it was read; false.
bool changedWhileRead(Failure* failure, const char* file);

} // namespace tarn
