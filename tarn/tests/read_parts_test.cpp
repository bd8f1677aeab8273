// read_parts_test.cpp: the parts both OBJ dialects read with, at the limits
// no file of a test's size reaches.
#include <climits>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "read/chunks.h"
#include "read/indices.h"

namespace {

using tarn::ChunkCounts;
using tarn::FileCounts;

TEST(ReadParts, IndicesResolveOnlyToEntriesTheFileHolds)
{
    struct Case {
        int64_t written;
        unsigned int readSoFar, count;
        bool resolves;
        unsigned int index;
    } cases[] = {
        {1, 0, 4, true, 1}, // ahead of what was read, within the file
        {4, 0, 4, true, 4},
        {5, 4, 4, false, 0},
        {0, 4, 4, false, 0},
        {-1, 3, 4, true, 3}, // counts back from the last read, not the file's last
        {-3, 3, 4, true, 1},
        {-4, 3, 4, false, 0},
        {INT64_MAX, 4, 4, false, 0},
        {INT64_MIN, 4, 4, false, 0},
        {-INT64_MAX, 4, 4, false, 0},
        {int64_t(UINT_MAX) + 1, 4, UINT_MAX - 1, false, 0},
        {int64_t(UINT_MAX) - 1, 0, UINT_MAX - 1, true, UINT_MAX - 1},
    };
    for (const Case& c : cases) {
        unsigned int index = 0;
        EXPECT_EQ(tarn::resolveIndex(c.written, c.readSoFar, c.count, &index), c.resolves)
            << c.written << " of " << c.readSoFar << " read, " << c.count << " held";
        if (c.resolves) {
            EXPECT_EQ(index, c.index) << c.written;
        }
    }
    unsigned int index = 0;
    EXPECT_FALSE(tarn::resolveHeld(2, 1, &index)); // the file may hold it, but not yet
}

TEST(ReadParts, CountingStopsBelowTheMark)
{
    unsigned int counter = UINT_MAX - 2;
    EXPECT_TRUE(tarn::countEntry(&counter));
    EXPECT_FALSE(tarn::countEntry(&counter));
    EXPECT_EQ(counter, UINT_MAX - 1);
}

ChunkCounts counted(unsigned long lines, unsigned int vertices, uint64_t triangles)
{
    ChunkCounts chunk;
    chunk.lines = lines;
    chunk.vertices = vertices;
    chunk.normals = vertices / 2;
    chunk.triangles = triangles;
    return chunk;
}

TEST(ReadParts, ChunksArePlacedAfterTheOnesBefore)
{
    std::vector<ChunkCounts> chunks = {counted(10, 3, 7), counted(5, 0, 0), counted(2, 8, 1)};
    FileCounts file;
    ASSERT_TRUE(tarn::placeChunks(chunks, &file));
    EXPECT_EQ(chunks[0].firstLine, 1u);
    EXPECT_EQ(chunks[2].firstLine, 16u);
    EXPECT_EQ(chunks[2].vertexBase, 3u);
    EXPECT_EQ(chunks[2].normalBase, 1u);
    EXPECT_EQ(chunks[2].triangleBase, 7u);
    EXPECT_EQ(file.vertices, 11u);
    EXPECT_EQ(file.triangles, 8u);
    EXPECT_TRUE(chunks[2].filledTo(11, 5, 0, 8));
    EXPECT_FALSE(chunks[2].filledTo(11, 5, 0, 7));
}

TEST(ReadParts, ChunksReachingTheLimitAreLeftToOneThread)
{
    // A model holds up to UINT_MAX - 2 entries of a kind, and the chunks'
    // triangles may pass 2^32 together.
    struct Case {
        std::vector<ChunkCounts> chunks;
        bool fits;
    } cases[] = {
        {{counted(1, UINT_MAX - 3, 0), counted(1, 1, 0)}, true},
        {{counted(1, UINT_MAX - 3, 0), counted(1, 2, 0)}, false},
        {{counted(1, 0, UINT_MAX - 2), counted(1, 0, 0)}, true},
        {{counted(1, 0, uint64_t(1) << 31), counted(1, 0, uint64_t(1) << 31)}, false},
        {{counted(1, 0, uint64_t(1) << 33), counted(1, 0, 0)}, false},
    };
    for (Case& c : cases) {
        FileCounts file;
        EXPECT_EQ(tarn::placeChunks(c.chunks, &file), c.fits)
            << file.vertices << " vertices, " << file.triangles << " triangles";
    }
}

} // namespace
