// faults.cpp: an allocator and a block reader that fail on request, in front of the real ones.
#include "faults.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The C library's allocator and reader, and the sanitizers' when a sanitizer
// runtime is linked (its own functions are weak aliases of these, which the
// definitions below replace).
extern "C" {
// Replaces the C allocation functions, the string copies and fread with versions that count, can
// fail on request, and otherwise pass the call to the sanitizer's function when one is linked or
// to the C library's. The functions in faults set the point of failure and read the counters,
// which are atomics shared by all threads. The ones that run a whole series repeat a call with the
// failure moved further along each time, and run a check after each round with failures switched
// off.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
size_t _IO_fread(void*, size_t, size_t, FILE*);

// Weak, so the address is null when no sanitizer is linked; the wrappers below test for that.
void* __interceptor_malloc(size_t) __attribute__((weak));
void* __interceptor_calloc(size_t, size_t) __attribute__((weak));
void* __interceptor_realloc(void*, size_t) __attribute__((weak));
void __interceptor_free(void*) __attribute__((weak));
void* __interceptor_aligned_alloc(size_t, size_t) __attribute__((weak));
int __interceptor_posix_memalign(void**, size_t, size_t) __attribute__((weak));
size_t __interceptor_fread(void*, size_t, size_t, FILE*) __attribute__((weak));
}

namespace {

// -1 stands for no failure: asked counts up from 0 and so does not match it.
std::atomic<long> failAt{-1};
std::atomic<long> asked{0};
std::atomic<long> live{0};
std::atomic<long> readBudget{-1};
std::atomic<long> delivered{0};
std::atomic<long> failReadAt{-1};
std::atomic<long> reads{0};

// Only the thread that sets the failing allocation counts and fails its
// own: threads a read starts count apart, and a sanitizer's runtime must get
// the memory it asks for while it starts a thread.
thread_local bool counting = false;

// True when this allocation is the one to fail.
bool failNow()
{
    if (!counting)
        return false;
    // fetch_add gives the value before adding, so allocations are numbered from 0. A failAt of 2
    // fails the third one, and later ones succeed again.
    long n = asked.fetch_add(1, std::memory_order_relaxed);
    return n == failAt.load(std::memory_order_relaxed);
}

// Adds a block to the live count and passes the pointer through; a failed allocation adds nothing.
void* counted(void* block)
{
    if (block)
        live.fetch_add(1, std::memory_order_relaxed);
    return block;
}

} // namespace

extern "C" {

void* malloc(size_t size)
{
    if (failNow()) {
        errno = ENOMEM;
        return nullptr;
    }
    return counted(__interceptor_malloc ? __interceptor_malloc(size) : __libc_malloc(size));
}

void* calloc(size_t count, size_t size)
{
    if (failNow()) {
        errno = ENOMEM;
        return nullptr;
    }
    return counted(__interceptor_calloc ? __interceptor_calloc(count, size)
                                        : __libc_calloc(count, size));
}

void* realloc(void* block, size_t size)
{
    // Returns before block is touched, so the caller still owns it, as after a real failure of
    // realloc.
    if (failNow()) {
        errno = ENOMEM;
        return nullptr;
    }
    void* moved =
        __interceptor_realloc ? __interceptor_realloc(block, size) : __libc_realloc(block, size);
    // The live count moves only when a block appears or goes away. Resizing keeps it level, and so
    // does a failed resize, which leaves the old block in place; a size of 0 with a null result
    // means the block was freed.
    if (!block && moved)
        live.fetch_add(1, std::memory_order_relaxed);
    else if (block && !moved && size == 0)
        live.fetch_sub(1, std::memory_order_relaxed);
    return moved;
}

void free(void* block)
{
    if (block)
        live.fetch_sub(1, std::memory_order_relaxed);
    if (__interceptor_free)
        __interceptor_free(block);
    else
        __libc_free(block);
}

void* aligned_alloc(size_t alignment, size_t size)
{
    if (failNow()) {
        errno = ENOMEM;
        return nullptr;
    }
    return counted(__interceptor_aligned_alloc ? __interceptor_aligned_alloc(alignment, size)
                                               : __libc_memalign(alignment, size));
}

int posix_memalign(void** result, size_t alignment, size_t size)
{
    // This function reports through its return value, so errno is left alone.
    if (failNow())
        return ENOMEM;
    if (__interceptor_posix_memalign) {
        int error = __interceptor_posix_memalign(result, alignment, size);
        if (error == 0)
            counted(*result);
        return error;
    }
    void* block = __libc_memalign(alignment, size);
    if (!block)
        return ENOMEM;
    *result = counted(block);
    return 0;
}

// The C library's and the sanitizers' copies of a string would bypass the
// counts above.
char* strdup(const char* text)
{
    size_t size = strlen(text) + 1;
    // Goes through the malloc above, so the copy is counted and can be made to fail.
    char* copy = static_cast<char*>(malloc(size));
    return copy ? static_cast<char*>(memcpy(copy, text, size)) : nullptr;
}

char* strndup(const char* text, size_t most)
{
    // Looks at no more than most characters, so text needs no terminator within them.
    size_t size = strnlen(text, most);
    char* copy = static_cast<char*>(malloc(size + 1));
    if (!copy)
        return nullptr;
    memcpy(copy, text, size);
    copy[size] = '\0';
    return copy;
}

size_t fread(void* buffer, size_t size, size_t count, FILE* stream)
{
    if (reads.fetch_add(1, std::memory_order_relaxed) ==
        failReadAt.load(std::memory_order_relaxed)) {
        // Sets glibc's own error flag on the stream, so ferror reports the failure.
        stream->_flags |= _IO_ERR_SEEN;
        errno = EIO;
        return 0;
    }
    long budget = readBudget.load(std::memory_order_relaxed);
    size_t want = count;
    bool failing = false;
    // A size of 0 is left out because the budget is divided by it.
    if (budget >= 0 && size) {
        long left = budget - delivered.load(std::memory_order_relaxed);
        // Whole items only: with 10 bytes left and items of 4, a request for 5 is cut to 2.
        size_t allowed = left > 0 ? size_t(left) / size : 0;
        if (allowed < want) {
            want = allowed;
            failing = true;
        }
    }
    size_t got = want == 0             ? 0
                 : __interceptor_fread ? __interceptor_fread(buffer, size, want, stream)
                                       : _IO_fread(buffer, size, want, stream);
    delivered.fetch_add(long(got * size), std::memory_order_relaxed);
    // The error is raised only when everything allowed arrived. Fewer items mean that the stream
    // itself stopped first.
    if (failing && got == want) {
        stream->_flags |= _IO_ERR_SEEN;
        errno = EIO;
    }
    return got;
}

} // extern "C"

namespace faults {

void failAllocation(long n)
{
    counting = true;
    // Switched off while the counter is reset, so no allocation matches a half-changed setting.
    failAt.store(-1);
    asked.store(0);
    failAt.store(n);
}

bool allocationsCanFail()
{
    // Calling through a volatile pointer keeps the compiler from removing an allocation whose
    // block is never used.
    void* (*volatile allocate)(size_t) = malloc;
    failAllocation(0);
    void* block = allocate(1);
    failAllocation(-1);
    free(block);
    return block == nullptr;
}

long allocations()
{
    return asked.load();
}

long liveBlocks()
{
    return live.load();
}

void failReadAfter(long bytes)
{
    readBudget.store(-1);
    delivered.store(0);
    readBudget.store(bytes);
}

long bytesRead()
{
    return delivered.load();
}

void failReadCall(long n)
{
    failReadAt.store(-1);
    reads.store(0);
    failReadAt.store(n);
}

// Fails allocation 0, then 1, and so on, until a round asks for too few to reach n and so ran
// without a failure. A call with 3 allocations takes 4 rounds, and 4 is returned.
long everyAllocationFailing(const std::function<void()>& call, const std::function<void()>& check)
{
    for (long n = 0;; ++n) {
        failAllocation(n);
        call();
        // Read before the next line, which sets the counter back to 0.
        long made = allocations();
        failAllocation(-1);
        check();
        if (made <= n)
            return n + 1;
    }
}

// A first run without a limit measures the bytes read; then the budget grows from 0 by step up to
// that total. With 10 bytes and a step of 4 the budgets are 0, 4 and 8, and 4 runs are returned.
// step must be positive or the loop does not end.
long everyReadFailing(const std::function<void()>& call, const std::function<void()>& check,
                      long step)
{
    failReadAfter(-1);
    call();
    long total = bytesRead();
    check();
    long calls = 1;
    for (long n = 0; n <= total; n += step, ++calls) {
        failReadAfter(n);
        call();
        // Lifts the limit so that check can read files itself.
        failReadAfter(-1);
        check();
    }
    return calls;
}

// Works like everyAllocationFailing, but numbers the calls of fread, on whichever thread they are
// made.
long everyReadCallFailing(const std::function<void()>& call, const std::function<void()>& check)
{
    for (long n = 0;; ++n) {
        failReadCall(n);
        call();
        long made = reads.load();
        failReadCall(-1);
        check();
        if (made <= n)
            return n + 1;
    }
}

} // namespace faults
