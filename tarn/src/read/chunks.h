// chunks.h: reading a file on several threads: how many, the crew that runs
// them, and the cuts that split the file into chunks.
#pragma once

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "../scanner.h"

namespace tarn {

// The thread count that TARN_THREADS_DEFAULT stands for: TARN_THREADS, or 0.
int defaultThreads();

// How many cores this process may run on.
unsigned int coresAvailable();

// For tests: the size of the chunks a file is cut into for several threads,
// and no size below which one thread reads (0: the usual sizes).
void setReadChunkBytes(size_t bytes);

// How many threads read a file of size bytes when requested are asked for
// (as tryReadOBJ takes them): 1 below the size where several are faster, or
// where fewer than fewest of them can run at once on this process's cores.
unsigned int readThreads(int requested, uint64_t size, unsigned int fewest);

// Whether a chunk may start at next, the start of the line after the one
// that begins at lineBegin; the whole lines from known on are at hand.
using CutRule = bool (*)(const char* known, const char* lineBegin, const char* next);

// The threads of one read: made once, since making them costs as much as
// reading a megabyte, and used by every phase that runs on several; they
// end with the read. Fewer than asked for when no more can be had.
struct Crew {
    explicit Crew(unsigned int threads);
    ~Crew();

    unsigned int threads() const { return unsigned(helpers.size()) + 1; }

    // Runs work(i) for every i below count, on every thread of the crew,
    // the calling one among them.
    template <class Work> void run(size_t count, const Work& work)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            task = [](const void* w, size_t i) { (*static_cast<const Work*>(w))(i); };
            taskWork = &work;
            taskCount = count;
            next.store(0, std::memory_order_relaxed);
            busy = helpers.size();
            ++generation;
        }
        wake.notify_all();
        // What the calling thread throws waits for the helpers, which may
        // still be using what it unwinds.
        std::exception_ptr thrown;
        try {
            take(task, taskWork, count);
        } catch (...) {
            thrown = std::current_exception();
            next.store(count, std::memory_order_relaxed);
        }
        {
            std::unique_lock<std::mutex> lock(mutex);
            done.wait(lock, [this] { return busy == 0; });
        }
        if (thrown)
            std::rethrow_exception(thrown);
    }

  private:
    using Task = void (*)(const void*, size_t);
    void take(Task t, const void* w, size_t count);
    void serve();

    std::vector<std::thread> helpers;
    std::mutex mutex;
    std::condition_variable wake, done;
    bool stopping = false;
    unsigned long generation = 0;
    size_t busy = 0;
    Task task = nullptr;
    const void* taskWork = nullptr;
    size_t taskCount = 0;
    std::atomic<size_t> next{0};
};

// The size of the fixed chunks that cutIntoFixedChunks cuts.
uint64_t fixedChunkBytes();

// The offsets where the chunks of a file start, and its size: cut at line
// starts that rule allows, about every fixedChunkBytes(); the crew, when
// given, looks for the cuts.
std::vector<uint64_t> cutIntoFixedChunks(const Input& in, uint64_t size, CutRule rule, Crew* crew);

// The same, into chunks enough for threads threads.
std::vector<uint64_t> cutIntoChunks(const Input& in, uint64_t size, unsigned int threads,
                                    CutRule rule, Crew* crew);

// A chunk's bytes and what counting found in it: its lines and its entries
// of every kind; and, once the chunks before it are counted, its first line
// and the entries that come before it.
struct ChunkCounts {
    uint64_t begin = 0, end = 0;
    unsigned long firstLine = 1, lines = 0;
    unsigned int vertices = 0, normals = 0, texcoords = 0;
    uint64_t triangles = 0;
    unsigned int vertexBase = 0, normalBase = 0, texcoordBase = 0, triangleBase = 0;

    // Whether filling the chunk ended where counting did, the file's entries
    // then being at these counts.
    bool filledTo(unsigned int vertexcount, unsigned int normalcount, unsigned int texcoordcount,
                  uint64_t trianglecount) const
    {
        return vertexcount == vertexBase + vertices && normalcount == normalBase + normals &&
               texcoordcount == texcoordBase + texcoords &&
               trianglecount == triangleBase + triangles;
    }
};

// The file's counts of positions, normals, texture coordinates and triangles.
struct FileCounts {
    uint64_t vertices = 0, normals = 0, texcoords = 0, triangles = 0;
};

// Gives every chunk its first line and the entries before it, in file
// order, and *file the counts of them all. False when a count reaches what
// a model can hold: one thread then finds where it runs over first.
template <class C> bool placeChunks(std::vector<C>& chunks, FileCounts* file)
{
    FileCounts total;
    unsigned long line = 1;
    bool fits = true;
    for (ChunkCounts& chunk : chunks) {
        chunk.firstLine = line;
        chunk.vertexBase = unsigned(total.vertices);
        chunk.normalBase = unsigned(total.normals);
        chunk.texcoordBase = unsigned(total.texcoords);
        chunk.triangleBase = unsigned(total.triangles);
        line += chunk.lines;
        total.vertices += chunk.vertices;
        total.normals += chunk.normals;
        total.texcoords += chunk.texcoords;
        total.triangles += chunk.triangles;
        const uint64_t most = UINT_MAX - 1;
        if (total.vertices >= most || total.normals >= most || total.texcoords >= most ||
            total.triangles >= most) {
            fits = false;
            break;
        }
    }
    *file = total;
    return fits;
}

} // namespace tarn
