// output.h: the writers' buffered text output and their number formatting.
#pragma once

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "floatchars.h"
#include "replace.h"

namespace tarn {

// Room that one number takes at most: "-" and 39 digits of FLT_MAX widened
// to double, the point and six decimals.
const size_t NUMBER_ROOM = 64;

const size_t OUTPUT_BUFFER_SIZE = 1 << 18;

// A text file being written, through a buffer, in the place of another.
struct Output {
    Replacement file;
    char* path; // the file asked for, as the messages name it
    int error;  // errno of the first failure, or 0
    char* buffer;
    char* cur;
    char* end;
};

inline void outputRelease(Output* out)
{
    free(out->path);
    free(out->buffer);
    out->path = out->buffer = out->cur = out->end = nullptr;
}

// Opens path for writing. Returns 0, or REPLACE_REFUSED or the errno of the
// failure (ENOMEM when memory ran out) with nothing left open.
inline int outputOpen(Output* out, const char* path, ReplaceName name = REPLACE_GIVEN)
{
    out->error = 0;
    out->file.target = nullptr;
    out->path = strdup(path);
    out->buffer = static_cast<char*>(malloc(OUTPUT_BUFFER_SIZE));
    out->cur = out->buffer;
    out->end = out->buffer + OUTPUT_BUFFER_SIZE;
    // Allocated first: a file opened in place is already truncated.
    int error =
        out->path && out->buffer ? replaceBegin(&out->file, path, REPLACE_ALLOW_ALL, name) : ENOMEM;
    if (error)
        outputRelease(out);
    return error;
}

inline void outputFlush(Output* out)
{
    if (!out->error)
        out->error = replaceWrite(&out->file, out->buffer, size_t(out->cur - out->buffer));
    out->cur = out->buffer;
}

inline void reserve(Output* out, size_t room)
{
    if (size_t(out->end - out->cur) < room)
        outputFlush(out);
}

inline void put(Output* out, const char* text, size_t length)
{
    while (length) {
        if (out->cur == out->end)
            outputFlush(out);
        size_t chunk = length < size_t(out->end - out->cur) ? length : size_t(out->end - out->cur);
        memcpy(out->cur, text, chunk);
        out->cur += chunk;
        text += chunk;
        length -= chunk;
    }
}

inline void put(Output* out, const char* text)
{
    put(out, text, strlen(text));
}

template <size_t N> inline void putLiteral(Output* out, const char (&text)[N])
{
    put(out, text, N - 1);
}

inline void putChar(Output* out, char c)
{
    reserve(out, 1);
    *out->cur++ = c;
}

// Writes out what is buffered and syncs it; false (out->error set) when
// anything failed. The file is not yet in place.
inline bool outputFinish(Output* out)
{
    outputFlush(out);
    if (!out->error)
        out->error = replaceFinish(&out->file);
    return !out->error;
}

// Puts the finished file in place; false (out->error set, nothing left
// behind) when it can't.
inline bool outputCommit(Output* out)
{
    out->error = replaceCommit(&out->file, out->path);
    return !out->error;
}

// Closes what is open and removes the temporary file; the old file stays.
// Keeps path and error for a message; outputRelease releases them.
inline void outputDiscard(Output* out)
{
    if (out->file.target)
        replaceAbandon(&out->file);
}

// What printf("%d") gives for a count or index up to INT_MAX; larger values
// are written as the unsigned numbers they are.
inline char* formatIndex(char* p, unsigned int value)
{
    return std::to_chars(p, p + NUMBER_ROOM, value).ptr;
}

// What printf("%f") gives in the C locale.
inline char* formatDouble(char* p, double v)
{
    if (std::isfinite(v))
        return fixedChars(p, p + NUMBER_ROOM, v);
    if (std::signbit(v))
        *p++ = '-';
    memcpy(p, std::isnan(v) ? "nan" : "inf", 3);
    return p + 3;
}

// What printf("%f") gives for the float widened to double, in integers: a
// float is m * 2^-shift with a 24-bit m, so its value in millionths is
// m * 10^6 / 2^shift, rounded half to even as printf rounds the exact value.
// Values of 2^40 and above, infinities and NaNs go to formatDouble.
inline char* formatFloat(char* p, float value)
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    uint32_t exponent = bits >> 23 & 0xff;
    uint64_t m = bits & 0x7fffff;
    int shift = 149;
    if (exponent) {
        m |= 0x800000;
        shift = 150 - int(exponent);
    }
    if (exponent == 0xff || shift < -16)
        return formatDouble(p, value);
    uint64_t millionths;
    if (shift <= 0) {
        millionths = (m << -shift) * 1000000u;
    } else if (shift >= 45) {
        millionths = 0; // below 2^44 / 2^45: less than half a millionth
    } else {
        uint64_t scaled = m * 1000000u;
        millionths = scaled >> shift;
        uint64_t rest = scaled & ((uint64_t(1) << shift) - 1), half = uint64_t(1) << (shift - 1);
        if (rest > half || (rest == half && (millionths & 1)))
            ++millionths;
    }
    if (bits >> 31)
        *p++ = '-';
    p = std::to_chars(p, p + NUMBER_ROOM, millionths / 1000000u).ptr;
    *p++ = '.';
    uint32_t fraction = uint32_t(millionths % 1000000u);
    for (int i = 5; i >= 0; --i) {
        p[i] = char('0' + fraction % 10);
        fraction /= 10;
    }
    return p + 6;
}

// The shortest text that reads back as the same float.
inline char* formatShortest(char* p, float value)
{
    return shortestChars(p, p + NUMBER_ROOM, value);
}

inline char* formatNumber(char* p, float value, bool shortest)
{
    return shortest ? formatShortest(p, value) : formatFloat(p, value);
}

inline void putIndex(Output* out, unsigned int value)
{
    reserve(out, NUMBER_ROOM);
    out->cur = formatIndex(out->cur, value);
}

inline void putDouble(Output* out, double value)
{
    reserve(out, NUMBER_ROOM);
    out->cur = formatDouble(out->cur, value);
}

// The keyword, then count floats each after a blank, then a newline.
inline void putFloatLine(Output* out, const char* keyword, size_t keywordLength,
                         const float* values, int count, bool shortest = false)
{
    reserve(out, keywordLength + size_t(count) * (NUMBER_ROOM + 1) + 1);
    char* p = out->cur;
    memcpy(p, keyword, keywordLength);
    p += keywordLength;
    for (int i = 0; i < count; ++i) {
        *p++ = ' ';
        p = formatNumber(p, values[i], shortest);
    }
    *p++ = '\n';
    out->cur = p;
}

} // namespace tarn
