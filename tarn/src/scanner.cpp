// scanner.cpp: the block reader and word scanner shared by the OBJ and MTL readers.
#include "scanner.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace tarn {

namespace {

const size_t initialCapacity = size_t(1) << 20;

// Moves the unread rest of the buffer to its start and reads more after it,
// growing the buffer when the rest fills it.
void refill(Scanner* s)
{
    size_t rest = static_cast<size_t>(s->end - s->cur);
    if (rest == s->capacity) {
        s->capacity *= 2;
        char* grown = static_cast<char*>(malloc(s->capacity + 1));
        memcpy(grown, s->cur, rest);
        free(s->buffer);
        s->buffer = grown;
    } else {
        memmove(s->buffer, s->cur, rest);
    }
    s->cur = s->buffer;
    s->end = s->buffer + rest;
    size_t got = fread(s->end, 1, s->capacity - rest, s->file);
    if (got == 0) {
        s->eof = true;
        if (ferror(s->file))
            s->readError = errno ? errno : EIO;
    }
    s->end += got;
    *s->end = '\n';
}

void findLineEnd(Scanner* s)
{
    for (;;) {
        void* newline = memchr(s->cur, '\n', static_cast<size_t>(s->end - s->cur));
        if (newline) {
            s->lineEnd = static_cast<char*>(newline);
            return;
        }
        if (s->eof) {
            s->lineEnd = s->end;
            return;
        }
        refill(s);
    }
}

} // namespace

void scannerOpen(Scanner* s, FILE* file)
{
    s->file = file;
    s->capacity = initialCapacity;
    s->buffer = static_cast<char*>(malloc(s->capacity + 1));
    s->cur = s->end = s->buffer;
    *s->end = '\n';
    s->eof = false;
    s->readError = 0;
    s->line = 1;
    findLineEnd(s);
}

void scannerClose(Scanner* s)
{
    free(s->buffer);
    s->buffer = s->cur = s->end = s->lineEnd = nullptr;
}

void nextLine(Scanner* s)
{
    if (s->lineEnd >= s->end) {
        s->cur = s->end;
        return;
    }
    s->cur = s->lineEnd + 1;
    ++s->line;
    findLineEnd(s);
}

Word takeRestOfLine(Scanner* s)
{
    skipBlanks(s);
    const char* begin = s->cur;
    const char* end = s->lineEnd;
    while (end > begin && isBlank(end[-1]))
        --end;
    s->cur = s->lineEnd;
    return Word{begin, end};
}

Word takeName(Scanner* s)
{
    skipBlanks(s);
    Word first = readWord(s);
    skipBlanks(s);
    Word second = readWord(s);
    s->cur = s->lineEnd;
    return second.size() ? second : first;
}

bool parseInteger(const char** p, const char* lineEnd, int64_t* value)
{
    const char* q = *p;
    bool negative = false;
    if (q < lineEnd && (*q == '+' || *q == '-')) {
        negative = *q == '-';
        ++q;
    }
    if (q >= lineEnd || unsigned(*q - '0') > 9)
        return false;
    uint64_t magnitude = 0;
    const uint64_t limit = uint64_t(INT64_MAX);
    for (; q < lineEnd && unsigned(*q - '0') <= 9; ++q) {
        unsigned digit = unsigned(*q - '0');
        if (magnitude > (limit - digit) / 10)
            magnitude = limit;
        else
            magnitude = magnitude * 10 + digit;
    }
    *value = negative ? -int64_t(magnitude) : int64_t(magnitude);
    *p = q;
    return true;
}

namespace {

// strtof on a NUL-terminated copy, for the forms from_chars does not take
// (hexadecimal) or answers differently (overflow and underflow).
bool strtofFallback(const char* begin, const char* lineEnd, float* value, const char** next)
{
    const char* stop = begin;
    while (stop < lineEnd && !isBlank(*stop))
        ++stop;
    size_t length = static_cast<size_t>(stop - begin);
    char small[256];
    char* copy = length < sizeof small ? small : static_cast<char*>(malloc(length + 1));
    memcpy(copy, begin, length);
    copy[length] = '\0';
    char* parsedEnd = nullptr;
    float parsed = strtof(copy, &parsedEnd);
    bool ok = parsedEnd != copy;
    if (ok) {
        *value = parsed;
        *next = begin + (parsedEnd - copy);
    }
    if (copy != small)
        free(copy);
    return ok;
}

} // namespace

bool readFloat(Scanner* s, float* value)
{
    skipBlanks(s);
    const char* start = s->cur;
    const char* p = start;
    const char* lineEnd = s->lineEnd;
    if (*p == '+') {
        ++p;
        if (*p == '-' || *p == '+')
            return false;
    }
    const char* digits = *p == '-' ? p + 1 : p;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        const char* next = nullptr;
        if (!strtofFallback(start, lineEnd, value, &next))
            return false;
        s->cur = const_cast<char*>(next);
        return true;
    }
    float parsed;
    std::from_chars_result result = std::from_chars(p, lineEnd, parsed);
    if (result.ec == std::errc()) {
        *value = parsed;
        s->cur = const_cast<char*>(result.ptr);
        return true;
    }
    if (result.ec == std::errc::result_out_of_range) {
        const char* next = nullptr;
        if (!strtofFallback(start, lineEnd, value, &next))
            return false;
        s->cur = const_cast<char*>(next);
        return true;
    }
    return false;
}

char* copyWord(Word word)
{
    size_t size = word.size();
    char* copy = static_cast<char*>(malloc(size + 1));
    memcpy(copy, word.begin, size);
    copy[size] = '\0';
    return copy;
}

} // namespace tarn
