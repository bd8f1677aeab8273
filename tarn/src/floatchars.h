// floatchars.h: floating-point numbers as text, as std::to_chars writes
// them, with a fallback through printf for C++ libraries that lack its
// floating-point overloads (the WebAssembly build's).
#pragma once

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#if defined(__cpp_lib_to_chars) && !defined(TARN_NO_FLOAT_TO_CHARS)
#define TARN_FLOAT_TO_CHARS 1
#endif

namespace tarn {

// What printf("%f") gives. Returns the end of the text, or last when it
// does not fit.
inline char* fixedChars(char* first, char* last, double value)
{
#ifdef TARN_FLOAT_TO_CHARS
    return std::to_chars(first, last, value, std::chars_format::fixed, 6).ptr;
#else
    int n = snprintf(first, size_t(last - first), "%f", value);
    return n < 0 || n >= last - first ? last : first + n;
#endif
}

// The shortest text that reads back as the same float. Returns the end of
// the text, or last when it does not fit.
inline char* shortestChars(char* first, char* last, float value)
{
#ifdef TARN_FLOAT_TO_CHARS
    return std::to_chars(first, last, value).ptr;
#else
    if (!std::isfinite(value)) {
        int n = snprintf(first, size_t(last - first), "%s%s", std::signbit(value) ? "-" : "",
                         std::isnan(value) ? "nan" : "inf");
        return n < 0 || n >= last - first ? last : first + n;
    }
    // Nine significant digits always read back; fewer often do.
    int n = 0;
    for (int digits = 1; digits <= 9; ++digits) {
        n = snprintf(first, size_t(last - first), "%.*g", digits, double(value));
        if (n < 0 || n >= last - first)
            return last;
        if (strtof(first, nullptr) == value)
            break;
    }
    return first + n;
#endif
}

} // namespace tarn
