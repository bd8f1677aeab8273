// chunks.cpp: reading a file on several threads: how many, the crew that
// runs them, and the cuts that split the file into chunks.
#include "chunks.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "tarn/tarn.h"

namespace tarn {

namespace {

// The strict reading's chunks.
const uint64_t defaultChunkBytes = uint64_t(1) << 16;

// The real-file reading's chunks: about eight for each thread, between
// these sizes (measured on 10 and 100 MB files).
const uint64_t realChunkFewest = uint64_t(1) << 16, realChunkMost = uint64_t(1) << 20;

// Below this, one thread reads faster than several.
const uint64_t parallelMinimum = uint64_t(2) << 20;

std::atomic<size_t> chunkBytesSetting{0};

bool isLineEnd(const char* p, const char* end)
{
    return *p == '\n' || (*p == '\r' && (p + 1 >= end || p[1] != '\n'));
}

// How far after its place a cut is looked for; most are found within the
// first lines, so a short look comes first.
const size_t cutWindow = size_t(1) << 16;
const size_t cutProbe = size_t(1) << 12;

// Where a chunk may start at or after from, within window bytes; 0 when
// they hold no such place. What a shorter window finds, a longer one finds.
uint64_t findCutWithin(const Input& in, uint64_t from, uint64_t size, size_t window,
                       CutRule cutsCleanly)
{
    size_t want = size_t(std::min<uint64_t>(window, size - from));
    char* buffer = static_cast<char*>(malloc(want ? want : 1));
    if (!buffer) // no cut here: the chunk before goes on
        return 0;
    size_t got = readAt(in, buffer, want, from);
    const char* begin = buffer;
    const char* end = begin + got;
    // Unknown until a line end is seen: the first whole line, the last.
    const char* known = nullptr;
    const char* lineBegin = nullptr;
    uint64_t cut = 0;
    for (const char* p = begin; p + 1 < end; ++p) {
        if (!isLineEnd(p, end))
            continue;
        // A lone carriage return ends a line as a newline does: files with
        // no other line end are cut too.
        if (lineBegin && cutsCleanly(known, lineBegin, p + 1)) {
            cut = from + uint64_t(p + 1 - begin);
            break;
        }
        lineBegin = p + 1;
        if (!known)
            known = lineBegin;
    }
    free(buffer);
    return cut;
}

uint64_t findCut(const Input& in, uint64_t from, uint64_t size, CutRule rule)
{
    uint64_t cut = findCutWithin(in, from, size, cutProbe, rule);
    return cut ? cut : findCutWithin(in, from, size, cutWindow, rule);
}

// The chunks' bounds: the first cut that rule allows at or after every
// multiple of chunkBytes that lies beyond the cut before it. Chunks longer
// than the first look seldom hold a cut that passes a multiple, so with a
// crew the cut after each multiple is looked for on its threads ahead of
// time; which are taken is decided in order.
std::vector<uint64_t> cutFile(const Input& in, uint64_t size, uint64_t chunkBytes, CutRule rule,
                              Crew* crew)
{
    size_t multiples = size_t(size ? (size - 1) / chunkBytes : 0);
    std::vector<uint64_t> found;
    if (crew && chunkBytes >= cutProbe) {
        found.resize(multiples);
        crew->run(multiples,
                  [&](size_t i) { found[i] = findCut(in, chunkBytes * (i + 1), size, rule); });
    }
    std::vector<uint64_t> cuts{0};
    for (size_t i = 0; i < multiples; ++i) {
        uint64_t at = chunkBytes * (i + 1);
        if (at <= cuts.back())
            continue;
        uint64_t cut = found.empty() ? findCut(in, at, size, rule) : found[i];
        if (cut > cuts.back() && cut < size)
            cuts.push_back(cut);
    }
    cuts.push_back(size);
    return cuts;
}

} // namespace

unsigned int coresAvailable()
{
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return unsigned(CPU_COUNT(&set));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

// Under a limit on the address space, every thread reserves its stack and,
// once it allocates, a malloc arena of its own (64 MiB with glibc on 64-bit
// systems), of which it uses little: enough threads to fill the limit
// leave too little for the arrays, and one thread reading again after them
// finds the arenas still reserved. So a read takes only the threads that
// fit beside what is mapped already and what one thread reading the file
// needs (measured at under one and a half times its size, with room to
// spare here).
namespace {

unsigned int threadsThatFit(uint64_t size)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UINT_MAX;
    uint64_t mapped = 0;
    int statm = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (statm >= 0) {
        char text[64];
        ssize_t got = read(statm, text, sizeof text - 1);
        close(statm);
        if (got > 0) {
            text[got] = '\0';
            mapped = strtoull(text, nullptr, 10) * uint64_t(sysconf(_SC_PAGESIZE));
        }
    }
    size_t stack = size_t(8) << 20;
#ifdef __GLIBC__
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
    }
#endif
    const uint64_t arena = uint64_t(64) << 20;
    uint64_t needed = mapped + 2 * size + (uint64_t(32) << 20);
    if (limit.rlim_cur <= needed)
        return 1;
    return unsigned(std::min<uint64_t>(UINT_MAX, 1 + (limit.rlim_cur - needed) / (arena + stack)));
}

unsigned int threadCount(int requested)
{
    if (requested < 0)
        requested = defaultThreads();
    unsigned int use = requested == 0 ? coresAvailable() : unsigned(requested);
    return std::min(use, unsigned(TARN_MAX_THREADS));
}

} // namespace

Crew::Crew(unsigned int threads)
{
    try {
        helpers.reserve(threads - 1);
        for (unsigned int t = 1; t < threads; ++t)
            helpers.emplace_back([this] { serve(); });
    } catch (...) { // fewer threads when no more can be had
    }
}

Crew::~Crew()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& helper : helpers)
        helper.join();
}

void Crew::take(Task t, const void* w, size_t count)
{
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;)
        t(w, i);
}

void Crew::serve()
{
    unsigned long seen = 0;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [&] { return stopping || generation != seen; });
        if (stopping)
            return;
        seen = generation;
        Task t = task;
        const void* w = taskWork;
        size_t count = taskCount;
        lock.unlock();
        take(t, w, count);
        lock.lock();
        if (--busy == 0)
            done.notify_one();
    }
}

int defaultThreads()
{
    const char* text = getenv("TARN_THREADS");
    if (!text || !*text)
        return 0;
    char* end = nullptr;
    long threads = strtol(text, &end, 10);
    return *end || threads < 0 || threads > TARN_MAX_THREADS ? 0 : int(threads);
}

void setReadChunkBytes(size_t bytes)
{
    chunkBytesSetting.store(bytes);
}

unsigned int readThreads(int requested, uint64_t size, unsigned int fewest)
{
    unsigned int use = threadCount(requested);
    if (use > 1 && chunkBytesSetting.load())
        return use; // a test's chunks: as many threads as asked for
    if (size < parallelMinimum || std::min(use, coresAvailable()) < fewest)
        return 1;
    use = std::min(use, threadsThatFit(size));
    return use >= fewest ? use : 1;
}

std::vector<uint64_t> cutIntoChunks(const Input& in, uint64_t size, unsigned int threads,
                                    CutRule rule, Crew* crew)
{
    size_t setting = chunkBytesSetting.load();
    uint64_t bytes =
        std::clamp<uint64_t>(size / (8 * uint64_t(threads)), realChunkFewest, realChunkMost);
    return cutFile(in, size, setting ? setting : bytes, rule, crew);
}

uint64_t fixedChunkBytes()
{
    size_t setting = chunkBytesSetting.load();
    return setting ? setting : defaultChunkBytes;
}

std::vector<uint64_t> cutIntoFixedChunks(const Input& in, uint64_t size, CutRule rule, Crew* crew)
{
    return cutFile(in, size, fixedChunkBytes(), rule, crew);
}

} // namespace tarn
