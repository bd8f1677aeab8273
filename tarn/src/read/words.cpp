// words.cpp: the words and names that the real-file readers of OBJ and MTL
// files take from their lines.
#include <cstdlib>
#include <cstring>
#include <new>

#include "../realfile.h"

namespace tarn {

// Turns scanned words into strings that end where nameView ends them, splits the directory off a
// path and compares keywords. The ownedCopy results come from malloc, so their holder must release
// them with free; running out of memory throws and never gives null.
char* ownedCopy(Word word)
{
    size_t size = nameView(word).size();
    char* copy = static_cast<char*>(malloc(size + 1));
    if (!copy)
        throw std::bad_alloc();
    memcpy(copy, word.begin, size);
    copy[size] = '\0';
    return copy;
}

char* ownedCopy(const std::string& text)
{
    return ownedCopy(Word{text.c_str(), text.c_str() + text.size()});
}

std::string directoryOf(const char* path)
{
    const char* slash = strrchr(path, '/');
    // The slash is kept, so a file name can be appended directly: "a/b.obj" gives "a/".
    return slash ? std::string(path, size_t(slash + 1 - path)) : std::string();
}

std::string wordText(Word word)
{
    return std::string(nameView(word));
}

bool isKeyword(Word word, const char* keyword)
{
    size_t size = strlen(keyword);
    if (word.size() != size)
        return false;
    for (size_t i = 0; i < size; ++i) {
        char c = word.begin[i];
        // Folds only ASCII letters, whatever the locale.
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        char k = keyword[i];
        if (k >= 'A' && k <= 'Z')
            k = char(k - 'A' + 'a');
        if (c != k)
            return false;
    }
    return true;
}

} // namespace tarn
