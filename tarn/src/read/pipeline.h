// pipeline.h: the phases of a read on several threads, in either dialect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "../scanner.h"
#include "chunks.h"

namespace tarn {

// How a read on chunks ended.
enum class Chunked {
    UNCUT,  // the cuts made fewer than two chunks: nothing was read
    MERGED, // merging the counts gave up: nothing was filled
    FILLED, // every chunk was filled (each tells whether it failed)
};

// Reads a file on the crew in chunks of the byte ranges between cuts (as
// cutIntoChunks gives them): count(&chunk) counts each on its own, merge()
// then does on the calling thread, in file order, what depends on the lines
// before each chunk and sizes the model's arrays, and fill(&chunk) fills
// each chunk's slices of them. merge() false stops the read there.
template <class C, class Count, class Merge, class Fill>
Chunked readOnChunks(Crew* crew, const std::vector<uint64_t>& cuts, std::vector<C>* chunks,
                     const Count& count, const Merge& merge, const Fill& fill)
{
    size_t n = cuts.size() - 1;
    if (n < 2)
        return Chunked::UNCUT;
    chunks->resize(n);
    for (size_t i = 0; i < n; ++i) {
        (*chunks)[i].begin = cuts[i];
        (*chunks)[i].end = cuts[i + 1];
    }
    crew->run(n, [&](size_t i) { count(&(*chunks)[i]); });
    if (!merge())
        return Chunked::MERGED;
    crew->run(n, [&](size_t i) { fill(&(*chunks)[i]); });
    return Chunked::FILLED;
}

// Walks one chunk's bytes of the input, its lines numbered from firstLine
// (1 when counting, the chunk's own once the counts are merged), for either
// dialect and either phase. The phase's hooks: walk(&scanner) sets up the
// dialect's reading on the scanner and walks it; outOfMemory() stands for
// it when memory runs out; closed(scanner, ok) records what the scanner
// ended with, before it closes. Gives what the walk gave.
template <class Walk, class OutOfMemory, class Closed>
bool walkChunk(const Input& in, const ChunkCounts& chunk, unsigned long firstLine, bool lookForNul,
               const Walk& walk, const OutOfMemory& outOfMemory, const Closed& closed)
{
    Scanner s;
    scannerOpenRange(&s, in, chunk.begin, chunk.end, firstLine, lookForNul);
    bool ok;
    try {
        ok = walk(&s);
    } catch (const std::bad_alloc&) {
        ok = outOfMemory();
    }
    closed(s, ok);
    scannerClose(&s);
    return ok;
}

} // namespace tarn
