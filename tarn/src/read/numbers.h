// numbers.h: the numbers of a line of an OBJ file, as each dialect reads
// them: the same loop, with the dialect deciding what a number is.
#pragma once

#include "../realfile.h"
#include "../scanner.h"

namespace tarn {

// The strict dialect: the next number after the blanks of the line, as
// strtof reads it wherever it ends; numbers a line lacks are left as zeros.
struct StrictNumbers {
    static bool next(Scanner* s, float* value) { return readFloat(s, value); }
};

// The real-file dialect: a number that stands alone as a word, on the line
// or one a backslash joins to it; a line that lacks one the caller needs is
// at fault.
struct RealFileNumbers {
    static bool next(Scanner* s, float* value)
    {
        skipBlanksJoined(s);
        const char* start = s->cur;
        if (*start == '\n' || *start == '#' || !readFloat(s, value))
            return false;
        if (!isSpace(*s->cur) && *s->cur != '#') {
            s->cur = const_cast<char*>(start);
            return false;
        }
        return true;
    }
};

// Reads up to most numbers of the line into values, as Dialect has them;
// how many it read.
template <class Dialect>
__attribute__((always_inline)) inline int readNumbers(Scanner* s, float* values, int most)
{
    int got = 0;
    while (got < most && Dialect::next(s, &values[got]))
        ++got;
    return got;
}

} // namespace tarn
