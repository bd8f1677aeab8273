// scanner.h: the block reader and word scanner that every text reader shares.
//
// The buffer always holds whole lines from the cursor on: a block is cut
// after its last newline and the unfinished line is carried over to the
// next block (the buffer grows only for a line longer than itself). At the
// end of the input a sentinel newline closes the last line. Every scan on a
// line therefore stops at a newline without a bounds check, and pointers
// into the current line stay valid until the cursor moves past its newline.
// Both passes of a reader see exactly the same words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/regularfile.h"
#include "tarn/tarn.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tarn {

// Where a reader reports how much of its file it has read.
struct Progress {
    TarnProgressFunction function;
    void* user;
    int passes;                  // over the file, reported as one sweep
    int opened;                  // passes begun
    unsigned long long size;     // of the file
    unsigned long long position; // bytes read, over every pass so far
    unsigned long long reported; // position of the last report
};

// The progress of the OBJ read that runs on this thread, or null.
extern thread_local Progress* readProgress;

// A report from the calling thread, for a read whose chunks are read on
// several threads: position counts over every pass, as one sweep.
void progressReport(Progress* progress, unsigned long long size, unsigned long long position);

// The last report of a read that succeeded.
void progressDone(Progress* progress);

// What a reader reads: an open stream, read to its end; else size bytes in
// memory, or those of the descriptor fd, which many scanners may read at
// once (with pread). A file's stream and descriptor come together: a whole
// reading takes the stream, chunks the descriptor.
struct Input {
    FILE* file = nullptr;
    int fd = -1;
    const char* bytes = nullptr;
    uint64_t size = 0;

    Input(FILE* stream) : file(stream) {}
    Input(FILE* stream, int descriptor, uint64_t length)
        : file(stream), fd(descriptor), size(length)
    {
    }
    Input(const char* data, uint64_t length) : bytes(data), size(length) {}
};

// Up to room bytes of the input from offset on, fewer only where it ends (or
// a read fails: *error, when not null, gets errno), as pread gives them.
size_t readAt(const Input& in, char* to, size_t room, uint64_t offset, int* error = nullptr);

struct Scanner {
    FILE* file; // null: the bytes [position, stop) of bytes, or else of fd
    const char* bytes;
    int fd;
    uint64_t position, stop;
    int rangeError;
    char* buffer;
    size_t capacity;
    char* cur;   // next unread character
    char* limit; // end of the whole lines in the buffer
    char* end;   // end of the data in the buffer; *end is a sentinel '\n'
    bool eof;
    int readError;      // errno of a failed read, scannerLineTooLong, scannerOutOfMemory, or 0
    unsigned long line; // 1-based number of the current line
    Progress* progress; // null: no reports
    bool lookForNul;    // set nulSeen when a block read holds a NUL byte
    bool nulSeen;
};

// A scanner with progress reports it as it reads; the first block is read
// here. With lookForNul, nulSeen tells once a block read so far held a NUL
// byte: the reader's text is then no text file.
void scannerOpen(Scanner* s, const Input& in, Progress* progress = nullptr,
                 bool lookForNul = false);

// Reads the bytes [begin, end) of the input's memory or descriptor,
// counting lines from firstLine; several scanners may read one input at
// once. It reports no progress.
void scannerOpenRange(Scanner* s, const Input& in, uint64_t begin, uint64_t end,
                      unsigned long firstLine, bool lookForNul = false);
void scannerClose(Scanner* s);

// readError of a line too long to hold, and of a buffer that could not be had.
const int scannerLineTooLong = -1;
const int scannerOutOfMemory = -2;

// What went wrong with the read, for a message.
const char* scannerErrorText(const Scanner* s);

// The one definition of a blank, for every reader: a space, a tab, a
// vertical tab, a form feed, or a carriage return that a newline follows
// (every other carriage return ends a line: refill turns it into a newline).
// Blanks and newlines end words; a newline ends a line. charClass holds it
// (1 blank, 2 newline, 0 anything else); readWord's vector test is the same.
extern const unsigned char charClass[256];

inline bool isBlank(char c)
{
    return charClass[static_cast<unsigned char>(c)] == 1;
}

// Blank or newline: where a word ends.
inline bool isSpace(char c)
{
    return charClass[static_cast<unsigned char>(c)] != 0;
}

// Reads the next blocks once the cursor has passed the whole lines.
void refill(Scanner* s);

// Moves past the newline at the cursor onto the next line.
inline void nextLine(Scanner* s)
{
    if (s->cur >= s->end)
        return;
    ++s->cur;
    ++s->line;
    if (s->cur >= s->limit && !s->eof)
        refill(s);
}

// Skips blanks and line ends up to the next word; false at the end of input.
inline bool skipSpace(Scanner* s)
{
    // The common cases: one space before a word on the same line, and a
    // line end before a word that starts the next line (in the buffer).
    char* q = s->cur;
    if (charClass[static_cast<unsigned char>(q[1])] == 0) {
        if (q[0] == ' ') {
            s->cur = q + 1;
            return true;
        }
        if (q[0] == '\n' && q + 1 < s->limit) {
            s->cur = q + 1;
            ++s->line;
            return true;
        }
    }
    for (;;) {
        char* p = s->cur;
        while (isBlank(*p))
            ++p;
        s->cur = p;
        if (*p != '\n')
            return true;
        if (p >= s->end)
            return false;
        nextLine(s);
    }
}

// Skips blanks on the current line only.
inline void skipBlanks(Scanner* s)
{
    char* p = s->cur;
    while (isBlank(*p))
        ++p;
    s->cur = p;
}

// The newline that ends the line p stands on. Lines are short, so a
// 16-byte search inline beats a call; the padding past the sentinel keeps
// every load inside the buffer.
inline char* lineEndFrom(const Scanner* s, const char* p)
{
#ifdef __SSE2__
    const __m128i newline = _mm_set1_epi8('\n');
    (void)s;
    for (;; p += 16) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, newline)));
        if (mask)
            return const_cast<char*>(p) + __builtin_ctz(mask);
    }
#else
    return static_cast<char*>(
        const_cast<void*>(memchr(p, '\n', static_cast<size_t>(s->end - p) + 1)));
#endif
}

// Moves the cursor to the newline that ends the current line.
inline void skipLine(Scanner* s)
{
    // Often the line's numbers were read up to its end.
    if (*s->cur != '\n')
        s->cur = lineEndFrom(s, s->cur);
}

// A word: [begin, end) within the current line.
struct Word {
    const char* begin;
    const char* end;
    size_t size() const { return static_cast<size_t>(end - begin); }
};

// Reads the word at the cursor (call after skipSpace).
inline Word readWord(Scanner* s)
{
    const char* begin = s->cur;
    const char* p = begin;
#ifdef __SSE2__
    // Words are short: look for their end 16 bytes at a time.
    for (;; p += 16) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i control = _mm_sub_epi8(chunk, _mm_set1_epi8('\t')); // '\t' to '\r' become 0 to 4
        __m128i space =
            _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(' ')),
                         _mm_cmpeq_epi8(_mm_min_epu8(control, _mm_set1_epi8(4)), control));
        unsigned mask = unsigned(_mm_movemask_epi8(space));
        if (mask) {
            p += __builtin_ctz(mask);
            break;
        }
    }
#else
    while (!isSpace(*p))
        ++p;
#endif
    s->cur = const_cast<char*>(p);
    return Word{begin, p};
}

// Reads the keyword at the cursor (call after skipSpace): most are one
// letter, taken without a search for their end.
inline Word readKeyword(Scanner* s)
{
    if (!isSpace(s->cur[1]))
        return readWord(s);
    const char* begin = s->cur++;
    return Word{begin, s->cur};
}

// The rest of the current line with surrounding blanks trimmed; moves the
// cursor to the line's newline.
Word takeRestOfLine(Scanner* s);

// The name of an mtllib, usemtl or newmtl line: the second word of the rest
// of the line when it holds two or more, else the first (possibly empty).
Word takeName(Scanner* s);

// Bytes readable past the end of the data: the scanner loads whole groups
// of up to 32 bytes without looking for the end first.
const size_t scannerPadding = 32;

// The bytes of a SWAR word that are not decimal digits, each marked by its
// high bit, for t, the word's bytes less '0'. Borrows and carries only run
// from a byte to the ones after it, so the bytes up to the first mark are
// judged right; those after it may be marked or not.
__attribute__((always_inline)) inline uint64_t nonDigits(uint64_t t)
{
    // Less '0', a digit is a byte below 10: its high bit stays clear, also
    // when 0x76 is added.
    return (t | (t + 0x7676767676767676u)) & 0x8080808080808080u;
}

// The value of the decimal digits in the last bytes of t, each byte a
// digit's value (first digit lowest), the bytes before the first digit
// zero: the usual three SWAR steps of pairs, fours and eights.
__attribute__((always_inline)) inline uint64_t digitBytesValue(uint64_t t)
{
    t = (t * 10) + (t >> 8);
    t = (((t & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
         (((t >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >>
        32;
    return t & 0xFFFFFFFFu;
}

// Parses a decimal integer (optional sign) at *p the way strtol does,
// saturating at the int64 range. Returns false, with *p unchanged, when no
// number starts there. Stops at any character that is not a digit, so the
// newline that ends every line bounds it. Without Value, it only moves past
// the number (what a counting pass needs).
template <bool Value = true>
__attribute__((always_inline)) inline bool parseInteger(const char** p, int64_t* value)
{
    const char* q = *p;
    bool negative = *q == '-';
    q += negative | (*q == '+');
    uint64_t x;
    memcpy(&x, q, 8);
    uint64_t t = x - 0x3030303030303030u;
    uint64_t other = nonDigits(t);
    uint64_t magnitude = 0;
    if (other) {
        // The mark of the first byte after n digits is bit 8n + 7; the
        // digits shift up to the top, over the bytes after them.
        unsigned mark = unsigned(__builtin_ctzll(other));
        if (mark < 8)
            return false;
        if (Value)
            magnitude = digitBytesValue(t << ((7 - mark) & 63));
        q += mark >> 3;
    } else { // long: count on with saturation
        unsigned digit;
        for (; (digit = unsigned(*q - '0')) <= 9; ++q)
            magnitude = magnitude > (uint64_t(INT64_MAX) - digit) / 10 ? uint64_t(INT64_MAX)
                                                                       : magnitude * 10 + digit;
    }
    if (Value)
        *value = negative ? -int64_t(magnitude) : int64_t(magnitude);
    *p = q;
    return true;
}

// The integer that parseInteger read at p as value, for a message: the
// value, or the sign and digits as written when it saturated.
std::string integerText(const char* p, int64_t value);

// 1 for the characters after which readFloat's fast path leaves a number
// to readFloatSlow: digits, and 'e', 'E', 'x' and 'X', which may make it
// another number.
extern const unsigned char continuesNumber[256];

// Parses the number at the cursor (blanks skipped) the way strtof does:
// every form that the fast path in readFloat leaves to it.
bool readFloatSlow(Scanner* s, float* value);

// Parses a float at the cursor the way strtof does and advances past it;
// returns false (cursor unchanged) when no number starts there. Leading
// blanks on the current line are skipped.
inline bool readFloat(Scanner* s, float* value)
{
    // Exact powers of ten, the negative ones for negative numbers: a float
    // of at most 24 bits divided by one of these is the correctly rounded
    // value of the decimal, as strtof gives it (rounding to nearest is the
    // same either side of zero, and 0 / -1 is -0).
    static constexpr float powersOfTen[2][9] = {
        {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f},
        {-1e0f, -1e1f, -1e2f, -1e3f, -1e4f, -1e5f, -1e6f, -1e7f, -1e8f}};
    skipBlanks(s);
    const char* p = s->cur;
    unsigned negative = *p == '-';
    p += negative | (*p == '+');

    // The common case, a short plain decimal such as -12.345678: its digits
    // on both sides of the point, 8 at most, go through one conversion.
    uint64_t x;
    memcpy(&x, p, 8);
    uint64_t digits = x - 0x3030303030303030u;
    uint64_t other = nonDigits(digits);
    if (other) {                                          // fewer than 8 before the point
        unsigned mark = unsigned(__builtin_ctzll(other)); // 8 n + 7 for n digits
        const char* end = p + (mark >> 3);
        unsigned fractionDigits = 0;
        if (*end == '.') {
            // The bytes after the point, moved down over it, follow the
            // digits before it.
            uint64_t y;
            memcpy(&y, p + 1, 8);
            uint64_t after = ~uint64_t(0) << (mark - 7);
            digits = ((x & ~after) | (y & after)) - 0x3030303030303030u;
            other = nonDigits(digits);
            unsigned integerDigits = mark >> 3;
            mark = other ? unsigned(__builtin_ctzll(other)) : 71; // 71: 8 digits and more
            fractionDigits = (mark >> 3) - integerDigits;
            end = p + (mark >> 3) + 1;
        }
        uint64_t mantissa = digitBytesValue(digits << ((7 - mark) & 63));
        if (mark >= 8 && mantissa <= (uint64_t(1) << 24) &&
            !continuesNumber[static_cast<unsigned char>(*end)]) {
            *value = static_cast<float>(mantissa) / powersOfTen[negative][fractionDigits];
            s->cur = const_cast<char*>(end);
            return true;
        }
    }
    return readFloatSlow(s, value);
}

// "UTF-32" or "UTF-16" when a byte order mark of that encoding starts p (4
// bytes readable), else null: such text is no file of 8-bit characters.
inline const char* wideEncoding(const char* p)
{
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    if ((u[0] == 0xFF && u[1] == 0xFE && u[2] == 0 && u[3] == 0) ||
        (u[0] == 0 && u[1] == 0 && u[2] == 0xFE && u[3] == 0xFF))
        return "UTF-32";
    if ((u[0] == 0xFE && u[1] == 0xFF) || (u[0] == 0xFF && u[1] == 0xFE))
        return "UTF-16";
    return nullptr;
}

// A heap copy of a word, NUL-terminated; null when memory runs out.
char* copyWord(Word word);

} // namespace tarn
