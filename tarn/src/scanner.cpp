// scanner.cpp: the block reader and word scanner shared by the OBJ and MTL readers.
#include "scanner.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fast_float/fast_float.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"

namespace tarn {

namespace {

const size_t initialCapacity = size_t(1) << 20;

// A line longer than this is no model's: it ends the read rather than
// growing the buffer until memory runs out (an endless device, say).
const size_t maximumCapacity = size_t(1) << 28;

// A comment line that fills a buffer of this size is cut short rather than
// held whole: no reader looks into it.
const size_t commentCapacity = size_t(1) << 24;

// A carriage return ends a line, as a newline does, wherever it stands; one
// directly before a newline is a blank, so that the pair is one line end.
// A carriage return at the end of a block waits for the next block to tell
// which it is.
void convertLineEnds(Scanner* s, char* fresh, size_t got, bool last)
{
    char* end = fresh + got;
    if (fresh > s->buffer && fresh[-1] == '\r' && (got ? *fresh != '\n' : last))
        fresh[-1] = '\n';
    for (char* p = fresh; (p = static_cast<char*>(memchr(p, '\r', size_t(end - p))));) {
        if (p + 1 < end ? p[1] != '\n' : last)
            *p = '\n';
        ++p;
    }
}

// The next bytes of the input, as many as room takes unless it ends first.
size_t readBlock(Scanner* s, char* to, size_t room)
{
    if (s->file)
        return fread(to, 1, room, s->file);
    size_t want = size_t(std::min<uint64_t>(room, s->stop - s->position));
    Input in(s->bytes, s->stop);
    in.fd = s->fd;
    size_t got = readAt(in, to, want, s->position, &s->rangeError);
    s->position += got;
    return got;
}

std::atomic<size_t> blockBytes{0};
std::atomic<BlockHook> blockHook{nullptr};
std::atomic<void*> blockUser{nullptr};

// The tests' seam: smaller blocks, and a call before each read.
void limitBlock(Scanner* s, size_t* room)
{
    size_t most = blockBytes.load(std::memory_order_relaxed);
    if (most && *room > most)
        *room = most;
    if (BlockHook hook = blockHook.load(std::memory_order_relaxed)) {
        uint64_t offset = s->file ? uint64_t(ftello(s->file)) : s->position;
        hook(blockUser.load(std::memory_order_relaxed), s->file ? fileno(s->file) : s->fd, offset);
    }
}

bool readFailed(const Scanner* s)
{
    return s->file ? ferror(s->file) != 0 : s->rangeError != 0;
}

const unsigned long long progressStep = 4ull << 20;

void advance(Progress* p, size_t got)
{
    p->position += got;
    unsigned long long total = p->size * (unsigned long long)p->passes;
    if (p->position - p->reported < progressStep || p->position >= total)
        return;
    p->reported = p->position;
    // A read that the callback starts reports nothing of its own to it.
    Progress* outer = readProgress;
    readProgress = nullptr;
    p->function(p->user, p->position, total);
    readProgress = outer;
}

} // namespace

thread_local Progress* readProgress = nullptr;

void setReadBlocks(size_t bytes, BlockHook hook, void* user)
{
    blockUser.store(user);
    blockHook.store(hook);
    blockBytes.store(bytes);
}

size_t readAt(const Input& in, char* to, size_t room, uint64_t offset, int* error)
{
    if (in.bytes) {
        size_t n = offset < in.size ? size_t(std::min<uint64_t>(room, in.size - offset)) : 0;
        memcpy(to, in.bytes + offset, n);
        return n;
    }
    size_t got = 0;
    while (got < room) {
        ssize_t n = pread(in.fd, to + got, room - got, off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0 && error)
                *error = errno ? errno : EIO;
            break;
        }
        got += size_t(n);
    }
    return got;
}

void progressReport(Progress* p, unsigned long long size, unsigned long long position)
{
    p->size = size;
    p->reported = position;
    Progress* outer = readProgress;
    readProgress = nullptr;
    p->function(p->user, position, size * (unsigned long long)p->passes);
    readProgress = outer;
}

void progressDone(Progress* p)
{
    unsigned long long total = p->size * (unsigned long long)p->passes;
    p->function(p->user, total, total);
}

namespace {

// Of a comment line cut short, the bytes kept after its "#": more than any
// message shows of a word.
const size_t commentKept = 256;

// When the buffer, full, holds only the start of a comment line: keeps of it
// the "#" with the commentKept bytes after it and the line's end (its last
// byte that is no blank, and a last blank, which may be a carriage return
// waiting for its newline), all that any reader looks at on such a line.
bool cutComment(Scanner* s)
{
    char* p = s->buffer;
    while (p < s->end && isBlank(*p))
        ++p;
    if (p == s->end || *p != '#')
        return false;
    size_t head = std::min(size_t(s->end - p), commentKept + 1);
    char* last = s->end;
    while (last > p + head && isBlank(last[-1]))
        --last;
    char tail[2];
    size_t n = 0;
    if (last > p + head)
        tail[n++] = last[-1];
    if (last < s->end)
        tail[n++] = s->end[-1];
    memmove(s->buffer, p, head);
    memcpy(s->buffer + head, tail, n);
    s->end = s->buffer + head + n;
    return true;
}

} // namespace

// Moves the unread rest of the buffer to its start and reads blocks after it
// until the buffer holds at least one whole line or the input ends; the
// buffer grows when one line fills it.
namespace {

// Ends the data with the sentinel newline and clears the padding after it,
// so that the bytes scans load past the data are never undefined.
void closeData(Scanner* s)
{
    *s->end = '\n';
    memset(s->end + 1, 0, scannerPadding);
}

} // namespace

void refill(Scanner* s)
{
    size_t rest = static_cast<size_t>(s->end - s->cur);
    memmove(s->buffer, s->cur, rest);
    s->cur = s->buffer;
    s->end = s->buffer + rest;
    for (;;) {
        if (s->end - s->buffer == static_cast<ptrdiff_t>(s->capacity)) {
            if (s->capacity >= commentCapacity && cutComment(s))
                continue;
            if (s->capacity >= maximumCapacity) {
                s->eof = true;
                s->readError = scannerLineTooLong;
                s->limit = s->end;
                return;
            }
            size_t used = s->capacity;
            char* grown = static_cast<char*>(calloc(2 * s->capacity + 1 + scannerPadding, 1));
            if (!grown) { // the line can't be had whole: nothing of it is read
                s->eof = true;
                s->readError = scannerOutOfMemory;
                s->end = s->limit = s->cur;
                closeData(s);
                return;
            }
            s->capacity *= 2;
            memcpy(grown, s->buffer, used);
            free(s->buffer);
            s->buffer = s->cur = grown;
            s->end = grown + used;
        }
        size_t room = s->capacity - static_cast<size_t>(s->end - s->buffer);
        size_t got = 0;
        if (!s->eof) {
            limitBlock(s, &room);
            got = readBlock(s, s->end, room);
        }
        if (s->progress && got)
            advance(s->progress, got);
        char* fresh = s->end;
        if (s->lookForNul && got && memchr(fresh, '\0', got))
            s->nulSeen = true;
        bool ended = got < room;
        convertLineEnds(s, fresh, got, ended);
        s->end += got;
        closeData(s);
        if (ended) {
            s->eof = true;
            if (readFailed(s)) {
                // What came before the failed read is no whole line: the
                // reader stops where the data was good.
                s->readError = s->file ? (errno ? errno : EIO) : s->rangeError;
                s->end = s->cur;
                closeData(s);
            }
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

const unsigned char continuesNumber[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // '\0' to '\x0f'
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // '\x10' to '\x1f'
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // ' ' to '/'
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, // '0' to '9'
    0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 'E'
    0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, // 'X'
    0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 'e'
    0, 0, 0, 0, 0, 0, 0, 0, 1,                      // 'x'
};

namespace {

void scannerStart(Scanner* s, size_t capacity, bool lookForNul)
{
    s->lookForNul = lookForNul;
    s->nulSeen = false;
    s->capacity = capacity;
    // Not cleared: the reads fill it, and closeData clears what scans load
    // past the data (clearing every chunk's buffer took a twelfth of the
    // instructions of a read on several threads).
    s->buffer = static_cast<char*>(malloc(s->capacity + 1 + scannerPadding));
    s->readError = 0;
    s->line = 1;
    if (!s->buffer) {
        // An empty input that reports the failure: the sentinel stands in
        // for the buffer.
        static char sentinel[1 + scannerPadding] = {'\n'};
        s->capacity = 0;
        s->cur = s->end = s->limit = sentinel;
        s->eof = true;
        s->readError = scannerOutOfMemory;
        return;
    }
    s->cur = s->end = s->limit = s->buffer;
    closeData(s);
    s->eof = false;
    refill(s);
}

} // namespace

void scannerOpen(Scanner* s, const Input& in, Progress* progress, bool lookForNul)
{
    s->file = in.file;
    s->bytes = in.file ? nullptr : in.bytes;
    s->fd = in.fd;
    s->position = 0;
    s->stop = in.file ? 0 : in.size;
    s->rangeError = 0;
    s->progress = progress;
    if (progress) {
        // Each pass starts where the last one ended.
        struct stat st;
        if (progress->opened++ == 0 && !in.file)
            progress->size = in.size;
        else if (progress->opened == 1 && fstat(fileno(in.file), &st) == 0)
            progress->size = (unsigned long long)st.st_size;
        progress->position = progress->reported =
            progress->size * (unsigned long long)(progress->opened - 1);
    }
    scannerStart(s, initialCapacity, lookForNul);
}

void scannerOpenRange(Scanner* s, const Input& in, uint64_t begin, uint64_t end,
                      unsigned long firstLine, bool lookForNul)
{
    s->file = nullptr;
    s->bytes = in.bytes;
    s->fd = in.fd;
    s->position = begin;
    s->stop = end;
    s->rangeError = 0;
    s->progress = nullptr;
    // A chunk's buffer is smaller: many chunks are read at once.
    const size_t rangeCapacity = size_t(1) << 18;
    scannerStart(s,
                 size_t(std::min<uint64_t>(rangeCapacity, std::max<uint64_t>(end - begin, 4096))),
                 lookForNul);
    s->line = firstLine;
}

const char* scannerErrorText(const Scanner* s)
{
    if (s->readError == scannerLineTooLong)
        return "a line is longer than 256 MiB";
    if (s->readError == scannerOutOfMemory)
        return "out of memory";
    return strerror(s->readError);
}

void scannerClose(Scanner* s)
{
    if (s->capacity)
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

// The C locale, whatever the program's: strtof would take the radix
// character of a hexadecimal float from the program's locale. glibc hands
// out "C" without allocating; should that ever fail, strtof serves.
locale_t cLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

// strtof on a NUL-terminated copy, for the forms that the decimal converter
// does not take (hexadecimal) or answers differently (NaN payloads).
bool strtofFallback(Scanner* s, const char* begin, float* value, const char** next)
{
    const char* stop = begin;
    while (!isSpace(*stop))
        ++stop;
    size_t length = static_cast<size_t>(stop - begin);
    char small[256];
    char* copy = length < sizeof small ? small : static_cast<char*>(malloc(length + 1));
    if (!copy) {
        s->readError = scannerOutOfMemory;
        return false;
    }
    memcpy(copy, begin, length);
    copy[length] = '\0';
    char* parsedEnd = nullptr;
    locale_t c = cLocale();
    float parsed = c ? strtof_l(copy, &parsedEnd, c) : strtof(copy, &parsedEnd);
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
        if (!strtofFallback(s, s->cur, value, &next))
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

std::string integerText(const char* p, int64_t value)
{
    const char* q = p + (*p == '-' || *p == '+');
    if ((value != INT64_MAX && value != -INT64_MAX) || unsigned(*q - '0') > 9)
        return std::to_string(value);
    while (unsigned(*q - '0') <= 9)
        ++q;
    return std::string(p, q);
}

char* copyWord(Word word)
{
    size_t size = word.size();
    char* copy = static_cast<char*>(malloc(size + 1));
    if (!copy)
        return nullptr;
    memcpy(copy, word.begin, size);
    copy[size] = '\0';
    return copy;
}

} // namespace tarn
