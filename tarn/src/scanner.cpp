// scanner.cpp: the block reader and word scanner shared by the OBJ and MTL readers.
#include "scanner.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fast_float/fast_float.h>

namespace tarn {

namespace {

const size_t initialCapacity = size_t(1) << 20;

// A line longer than this is no model's: it ends the read rather than
// growing the buffer until memory runs out (an endless device, say).
const size_t maximumCapacity = size_t(1) << 28;

// A file whose first block holds carriage returns but no newline has lines
// that end in a lone carriage return (as old Mac programs wrote them); its
// carriage returns are read as newlines. Elsewhere a carriage return is a
// blank, so that the one before a newline vanishes.
void decideLineEnds(Scanner* s, char* fresh, size_t got)
{
    if (!s->lineEndsKnown && got) {
        s->lineEndsKnown = true;
        s->carriageReturns = !memchr(fresh, '\n', got) && memchr(fresh, '\r', got);
    }
    if (s->carriageReturns)
        for (char* p = fresh; (p = static_cast<char*>(memchr(p, '\r', size_t(fresh + got - p))));)
            *p++ = '\n';
}

} // namespace

// Moves the unread rest of the buffer to its start and reads blocks after it
// until the buffer holds at least one whole line or the input ends; the
// buffer grows when one line fills it.
void refill(Scanner* s)
{
    size_t rest = static_cast<size_t>(s->end - s->cur);
    memmove(s->buffer, s->cur, rest);
    s->cur = s->buffer;
    s->end = s->buffer + rest;
    for (;;) {
        if (s->end - s->buffer == static_cast<ptrdiff_t>(s->capacity)) {
            if (s->capacity >= maximumCapacity) {
                s->eof = true;
                s->readError = scannerLineTooLong;
                s->limit = s->end;
                return;
            }
            size_t used = s->capacity;
            s->capacity *= 2;
            char* grown = static_cast<char*>(calloc(s->capacity + 1 + scannerPadding, 1));
            memcpy(grown, s->buffer, used);
            free(s->buffer);
            s->buffer = s->cur = grown;
            s->end = grown + used;
        }
        size_t room = s->capacity - static_cast<size_t>(s->end - s->buffer);
        size_t got = s->eof ? 0 : fread(s->end, 1, room, s->file);
        char* fresh = s->end;
        decideLineEnds(s, fresh, got);
        s->end += got;
        *s->end = '\n';
        if (got < room) {
            s->eof = true;
            if (ferror(s->file))
                s->readError = errno ? errno : EIO;
            s->limit = s->end;
            return;
        }
        void* last = memrchr(fresh, '\n', got);
        if (last) {
            s->limit = static_cast<char*>(last) + 1;
            return;
        }
    }
}

const unsigned char charClass[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 1, 1, 1, 0, 0, // \t \n \v \f \r
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, // ' '
};

void scannerOpen(Scanner* s, FILE* file)
{
    s->file = file;
    s->capacity = initialCapacity;
    // Cleared, so that the bytes read past the data are never undefined.
    s->buffer = static_cast<char*>(calloc(s->capacity + 1 + scannerPadding, 1));
    s->cur = s->end = s->limit = s->buffer;
    *s->end = '\n';
    s->eof = false;
    s->carriageReturns = false;
    s->lineEndsKnown = false;
    s->readError = 0;
    s->line = 1;
    refill(s);
}

const char* scannerErrorText(const Scanner* s)
{
    return s->readError == scannerLineTooLong ? "a line is longer than 256 MiB"
                                              : strerror(s->readError);
}

void scannerClose(Scanner* s)
{
    free(s->buffer);
    s->buffer = s->cur = s->end = s->limit = nullptr;
}

Word takeRestOfLine(Scanner* s)
{
    skipBlanks(s);
    const char* begin = s->cur;
    char* end = lineEndFrom(s, begin);
    s->cur = end;
    while (end > begin && isBlank(end[-1]))
        --end;
    return Word{begin, end};
}

Word takeName(Scanner* s)
{
    skipBlanks(s);
    Word first = readWord(s);
    skipBlanks(s);
    Word second = readWord(s);
    skipLine(s);
    return second.size() ? second : first;
}

namespace {

// strtof on a NUL-terminated copy, for the forms that the decimal converter
// does not take (hexadecimal) or answers differently (NaN payloads).
bool strtofFallback(const char* begin, float* value, const char** next)
{
    const char* stop = begin;
    while (!isSpace(*stop))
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

bool readFloatSlow(Scanner* s, float* value)
{
    const char* start = s->cur;
    const char* p = start + (*start == '-' || *start == '+');
    // strtof takes one sign; the converters below take none or only '-'.
    if (*start == '+') {
        if (*p == '-' || *p == '+')
            return false;
        start = p;
    }
    if ((p[0] == '0' && (p[1] | 0x20) == 'x') || (*p | 0x20) == 'n') {
        const char* next = nullptr;
        if (!strtofFallback(s->cur, value, &next))
            return false;
        s->cur = const_cast<char*>(next);
        return true;
    }
    float parsed;
    fast_float::from_chars_result result = fast_float::from_chars(start, s->end, parsed);
    if (result.ec != std::errc())
        return false;
    *value = parsed;
    s->cur = const_cast<char*>(result.ptr);
    return true;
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
