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
#include "scanner.h"

namespace tarn {

// Warnings of one read, gathered by kind: each kind is told once, with how
// often it came and where it came first.
class Warnings {
  public:
    // text holds "{n}" where the count goes; plural, when given, is told
    // in its place for a kind that came more than once.
    void add(const std::string& key, const char* file, unsigned long line, std::string text,
             std::string plural = std::string());
    // Counts one more of a kind already told; false when it is new.
    bool again(const std::string& key);
    void deliver(const TarnReadOptions* options);

    // Kinds that come from now on came in the given part of a read.
    void tag(size_t part) { part_ = part; }
    // Takes over the kinds of other from the one at *next on, as long as
    // they came in parts below until, as if they had come here in order.
    void absorb(const Warnings& other, size_t* next, size_t until = SIZE_MAX);

  private:
    struct Kind {
        std::string key;
        std::string file;
        unsigned long line;
        unsigned long count;
        std::string text;
        size_t part;
        std::string plural;
    };
    std::vector<Kind> kinds_;
    std::unordered_map<std::string, size_t> index_;
    size_t part_ = 0;
};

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

// A word up to a NUL in it: the name a C string of it holds.
inline std::string_view nameView(Word word)
{
    // The blanks before a NUL byte end the name as the line's end would.
    size_t size = strnlen(word.begin, word.size());
    while (size && isBlank(word.begin[size - 1]))
        --size;
    return std::string_view(word.begin, size);
}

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
