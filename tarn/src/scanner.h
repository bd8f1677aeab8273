// scanner.h: the block reader and word scanner that every text reader shares.
//
// The scanner keeps the whole current line in memory: when it moves onto a
// line it makes sure the buffer holds that line up to its newline (growing
// the buffer only for a line longer than the buffer). Everything on a line
// can therefore be scanned with plain pointers, and both passes of a reader
// see exactly the same words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace tarn {

struct Scanner {
    FILE* file;
    char* buffer;
    size_t capacity;
    char* cur;      // next unread character
    char* lineEnd;  // the newline that ends the current line (or the sentinel)
    char* end;      // end of the data in the buffer; *end is a sentinel '\n'
    bool eof;
    int readError;  // errno of a failed read, or 0
    unsigned long line; // 1-based number of the current line
};

void scannerOpen(Scanner* s, FILE* file);
void scannerClose(Scanner* s);

inline bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// True when no line is left.
inline bool atEnd(const Scanner* s)
{
    return s->cur >= s->end && s->eof;
}

// Moves past the current line's newline onto the next line.
void nextLine(Scanner* s);

// Skips blanks and line ends up to the next word; false at the end of input.
inline bool skipSpace(Scanner* s)
{
    for (;;) {
        while (isBlank(*s->cur))
            ++s->cur;
        if (s->cur < s->lineEnd)
            return true;
        if (atEnd(s))
            return false;
        nextLine(s);
        if (atEnd(s))
            return false;
    }
}

// Skips blanks on the current line only.
inline void skipBlanks(Scanner* s)
{
    while (isBlank(*s->cur))
        ++s->cur;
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
    while (p < s->lineEnd && !isBlank(*p))
        ++p;
    s->cur = const_cast<char*>(p);
    return Word{begin, p};
}

// The rest of the current line with surrounding blanks trimmed; moves the
// cursor to the next line.
Word takeRestOfLine(Scanner* s);

// The name of an mtllib, usemtl or newmtl line: the second word of the rest
// of the line when it holds two or more, else the first (possibly empty).
Word takeName(Scanner* s);

// Parses a float at the cursor the way strtof does and advances past it;
// returns false (cursor unchanged) when no number starts there. Leading
// blanks on the current line are skipped.
bool readFloat(Scanner* s, float* value);

// Parses a decimal integer (optional sign) the way strtol does, saturating
// at the int64 range. Returns false, with the cursor unchanged, when no
// number starts at p. Never reads past lineEnd.
bool parseInteger(const char** p, const char* lineEnd, int64_t* value);

// A heap copy of a word, NUL-terminated.
char* copyWord(Word word);

} // namespace tarn
