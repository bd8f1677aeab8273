// escape.h: text from a file as messages show it, so that none of its bytes
// acts on the terminal; the library, the tool and the viewer share it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace tarn {

// Appends up to limit bytes of [begin, end) to out, with each control byte
// (below 0x20, and 0x7F) and each byte that also holds as \xNN. Returns
// false when bytes were left over.
inline bool appendEscaped(std::string* out, const char* begin, const char* end, const char* also,
                          size_t limit = SIZE_MAX)
{
    size_t taken = 0;
    for (const char* p = begin; p < end; ++p, ++taken) {
        if (taken == limit)
            return false;
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f || strchr(also, c)) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02X", c);
            *out += escaped;
        } else {
            *out += char(c);
        }
    }
    return true;
}

// Text for a message: quoted, cut after 40 characters, control bytes,
// quotes and backslashes as \xNN.
inline std::string shownText(const char* begin, const char* end)
{
    std::string text = "\"";
    if (!appendEscaped(&text, begin, end, "\"\\", 40))
        text += "...";
    return text + "\"";
}

// Text to print as it is, but with its control bytes as \xNN. Backslashes
// stay, so text that shownText made comes out unchanged.
inline std::string escapedText(const std::string& text)
{
    std::string shown;
    appendEscaped(&shown, text.data(), text.data() + text.size(), "");
    return shown;
}

inline std::string escapedText(const char* text)
{
    return escapedText(std::string(text));
}

} // namespace tarn
