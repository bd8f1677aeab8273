/*
 * Checks the merging of nearby vectors and the welding of model positions built on it. The first
 * tests call tarnMergeVectors through a helper that gathers the returned array, the changed input
 * and the new count, and compare these with values worked out by hand or with scanMergeVectors on
 * the same data. The later ones call tarnMergeVertices on models and check that triangles,
 * colours, polylines and points follow the positions kept. Arrays have a spare entry 0 throughout,
 * so vectors count from 1.
 */
#include "support.h"
#include "weld_scan.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using Floats = std::vector<float>;

// An array with the spare entry 0 in front of the given x, y, z triples.
Floats withSpare(const Floats& xyz)
{
    // Values unlike the test data, so that a changed or skipped spare entry shows in the
    // comparisons.
    Floats points = {-7, -8, -9};
    points.insert(points.end(), xyz.begin(), xyz.end());
    return points;
}

struct Merged {
    Floats kept;   // all count + 1 entries of the returned array
    Floats points; // the input after the call
    unsigned int keptcount;
};

// The points come by value because the function under test writes into them, so the caller's input
// stays intact for the next call. An array of 15 floats has 5 entries and gives a count of 4, the
// spare one left out. The returned array belongs to the caller and is freed here.
Merged merge(Floats points, float epsilon, float* (*function)(float*, unsigned int*, float))
{
    unsigned int count = unsigned(points.size() / 3 - 1);
    float* kept = function(points.data(), &count, epsilon);
    Merged result = {Floats(kept, kept + points.size()), points, count};
    free(kept);
    return result;
}

// Compares bit for bit, so that NaNs in the same places compare equal.
bool sameBits(const Floats& a, const Floats& b)
{
    // Unlike ==, this also tells -0 from 0, so a merge that keeps the wrong one of two equal zeros
    // is noticed.
    return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// After the call the x of each input entry holds the index of the kept vector it went to. The walk
// starts at element 3 to pass over the spare entry.
Floats mapOf(const Merged& merged)
{
    Floats map;
    for (size_t e = 3; e < merged.points.size(); e += 3)
        map.push_back(merged.points[e]);
    return map;
}

// Builds a model without a file. The zeroed memory puts each position at the origin until the
// caller changes it, and one more entry is allocated for the spare position 0.
ModelPtr bareModel(unsigned vertexcount, unsigned trianglecount)
{
    TarnModel* model = static_cast<TarnModel*>(calloc(1, sizeof(TarnModel)));
    model->vertexcount = vertexcount;
    model->vertices = static_cast<float*>(calloc(3 * (size_t(vertexcount) + 1), sizeof(float)));
    model->trianglecount = trianglecount;
    model->triangles = static_cast<TarnTriangle*>(calloc(trianglecount, sizeof(TarnTriangle)));
    return ModelPtr(model);
}

const float infinity = std::numeric_limits<float>::infinity();
const float notANumber = std::numeric_limits<float>::quiet_NaN();

} // namespace

TEST(MergeVectors, FirstKeptInIndexOrderWinsAndNothingChains)
{
    // A vector joins the first kept one that is nearer than epsilon in each component; otherwise
    // it is kept itself. In "no chains" 0.006 joins 0, but 0.012 is then compared with 0 alone,
    // since 0.006 was not kept, and stays. The distance must be strictly less, which is why
    // epsilon 0 keeps even equal vectors.
    struct Case {
        const char* name;
        Floats xyz;
        float epsilon;
        Floats map;
        Floats kept;
    } cases[] = {
        {"merges into the first",
         {0, 0, 0, 0.001f, 0, 0, 1, 0, 0, 0.005f, 0, 0},
         0.01f,
         {1, 1, 2, 1},
         {0, 0, 0, 1, 0, 0}},
        {"no chains",
         {0, 0, 0, 0.006f, 0, 0, 0.012f, 0, 0},
         0.01f,
         {1, 1, 2},
         {0, 0, 0, 0.012f, 0, 0}},
        {"reversed, the middle one is kept",
         {0.012f, 0, 0, 0.006f, 0, 0, 0, 0, 0},
         0.01f,
         {1, 1, 2},
         {0.012f, 0, 0, 0, 0, 0}},
        {"order decides the count",
         {0.006f, 0, 0, 0, 0, 0, -0.006f, 0, 0},
         0.01f,
         {1, 1, 2},
         {0.006f, 0, 0, -0.006f, 0, 0}},
        {"order decides the count, other way",
         {0, 0, 0, 0.006f, 0, 0, -0.006f, 0, 0},
         0.01f,
         {1, 1, 1},
         {0, 0, 0}},
        {"near two kept, the first wins",
         {0.015f, 0, 0, 0, 0, 0, 0.0075f, 0, 0},
         0.01f,
         {1, 2, 1},
         {0.015f, 0, 0, 0, 0, 0}},
        {"every component must be near",
         {0, 0, 0, 0, 0, 0.5f, 0, 0.49f, -0.49f},
         0.5f,
         {1, 2, 1},
         {0, 0, 0, 0, 0, 0.5f}},
        {"epsilon 0 keeps equal vectors", {1, 2, 3, 1, 2, 3}, 0, {1, 2}, {1, 2, 3, 1, 2, 3}},
        {"negative epsilon", {1, 2, 3, 1, 2, 3}, -1, {1, 2}, {1, 2, 3, 1, 2, 3}},
        {"not-a-number and infinity merge with nothing",
         {notANumber, 0, 0, notANumber, 0,         0, infinity, 0,         0, infinity, 0, 0, //
          0,          0, 0, 0,          -infinity, 0, 0,        -infinity, 0},
         infinity,
         {1, 2, 3, 4, 5, 6, 7},
         {notANumber, 0, 0, notANumber, 0,         0, infinity, 0,         0, infinity, 0, 0, //
          0,          0, 0, 0,          -infinity, 0, 0,        -infinity, 0}},
        {"infinite epsilon merges all finite",
         {-1e30f, 5, 0, 3e30f, 0, 1, 0, 0, 0},
         infinity,
         {1, 1, 1},
         {-1e30f, 5, 0}},
        {"signed zeros", {0, -0.0f, 0, -0.0f, 0, 0}, 1e-30f, {1, 1}, {0, -0.0f, 0}},
        {"no vectors", {}, 1, {}, {}},
    };
    for (const Case& c : cases) {
        Floats input = withSpare(c.xyz);
        Merged merged = merge(input, c.epsilon, tarnMergeVectors);
        EXPECT_EQ(mapOf(merged), c.map) << c.name;
        ASSERT_EQ(merged.keptcount, c.kept.size() / 3) << c.name;
        // Kept vectors first, then what the input held above them.
        Floats kept = withSpare(c.kept);
        // With 4 vectors of which 2 are kept, the first 9 floats are the spare entry and the kept
        // ones, and the last 6 must equal entries 3 and 4 of the input.
        kept.insert(kept.end(), input.begin() + long(kept.size()), input.end());
        EXPECT_TRUE(sameBits(merged.kept, kept)) << c.name;
        // Skips the x of each real entry, which now holds the map. The spare entry's x, y and z
        // must be as before.
        for (size_t e = 0; e < input.size(); ++e)
            if (e == 0 || e % 3 != 0) {
                EXPECT_TRUE(sameBits({merged.points[e]}, {input[e]})) << c.name << " element " << e;
            }
    }
}

// The hashed search against the scan, on arrays built to sit on and around
// multiples of epsilon, with repeats, signed zeros, huge and non-finite values.
TEST(MergeVectors, MatchesTheScanOnRandomArrays)
{
    // The fixed seed lets a failing round be run again on the same arrays.
    std::mt19937 random(20261222);
    const float epsilons[] = {0.01f, 0.5f, 1, 3, 1e-7f, 1e-30f, 1e-45f, 1e30f, 3e38f, infinity};
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    for (int round = 0; round < 4000; ++round) {
        float epsilon = epsilons[pick(std::size(epsilons))];
        // An infinite epsilon cannot serve as the unit, since 0 times infinity is not a number.
        // Twice 3e38 overflows to infinity, so such rounds hold many non-finite values.
        float unit = std::isinf(epsilon) ? 1 : epsilon * (pick(2) ? 1 : 2);
        // A small spread crowds the vectors onto a few multiples, so many merge; a large one
        // leaves more of them apart.
        int spread = 1 + pick(pick(2) ? 4 : 40);
        unsigned count = unsigned(pick(pick(8) ? 120 : 600));
        Floats xyz;
        for (unsigned i = 0; i < 3 * count; ++i) {
            float x;
            int kind = pick(100);
            if (kind < 2) {
                x = pick(2) ? notANumber : (pick(2) ? infinity : -infinity);
            } else if (kind < 5) {
                x = pick(2) ? 3e38f : -0.0f;
            } else if (kind < 15 && !xyz.empty()) {
                x = xyz[size_t(pick(int(xyz.size())))]; // a repeat
            } else {
                x = float(pick(2 * spread + 1) - spread) * unit;
                const float offsets[] = {0, 0.25f, 0.5f, 0.75f, 0.999f, 1};
                if (pick(3) == 0)
                    x += float(pick(2) ? 1 : -1) * offsets[pick(6)] * epsilon;
                // pick(4) - 1 is -1, 0, 1 or 2, so about half the values move by one or two
                // neighbouring floats. That puts them just on either side of a border.
                for (int steps = pick(4) - 1; steps > 0; --steps)
                    x = std::nextafter(x, pick(2) ? infinity : -infinity);
            }
            xyz.push_back(x);
        }
        Floats input = withSpare(xyz);
        Merged fast = merge(input, epsilon, tarnMergeVectors);
        Merged slow = merge(input, epsilon, scanMergeVectors);
        ASSERT_EQ(fast.keptcount, slow.keptcount) << "round " << round << " epsilon " << epsilon;
        ASSERT_TRUE(sameBits(fast.kept, slow.kept)) << "round " << round;
        ASSERT_TRUE(sameBits(fast.points, slow.points)) << "round " << round;
    }
}

TEST(MergeVectors, MatchesTheScanOnAScannedSurface)
{
    // A jittered sheet sampled several times over, as meshes from scanners are.
    std::mt19937 random(7);
    // Samples lie 0.01 apart and move by up to 0.004, so the three passes leave close groups
    // around each grid point.
    std::uniform_real_distribution<float> jitter(-0.004f, 0.004f);
    Floats xyz;
    for (int pass = 0; pass < 3; ++pass)
        for (int i = 0; i < 60; ++i)
            for (int j = 0; j < 60; ++j) {
                float x = float(i) * 0.01f + jitter(random), y = float(j) * 0.01f + jitter(random);
                xyz.insert(xyz.end(), {x, y, 0.1f * std::sin(x * 3) + jitter(random)});
            }
    for (float epsilon : {0.001f, 0.005f, 0.01f, 0.02f}) {
        Merged fast = merge(withSpare(xyz), epsilon, tarnMergeVectors);
        Merged slow = merge(withSpare(xyz), epsilon, scanMergeVectors);
        ASSERT_EQ(fast.keptcount, slow.keptcount) << epsilon;
        EXPECT_TRUE(sameBits(fast.kept, slow.kept)) << epsilon;
        EXPECT_TRUE(sameBits(fast.points, slow.points)) << epsilon;
        // Something must have merged at each epsilon, or the two searches would agree without
        // having been tested.
        EXPECT_LT(fast.keptcount, xyz.size() / 3) << epsilon;
    }
}

TEST(MergeVertices, RenumbersTrianglesOverTheKeptPositions)
{
    TempDir dir;
    // Position 4 repeats 1 and position 6 repeats 3, so 1, 2, 3 and 5 are kept and 5 becomes 4.
    // The second face, 4 5 6, therefore turns into 1 4 3.
    ModelPtr model = readModelText(dir, "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 0 0\nv 0 1 0\nv 1 1 0\n"
                                        "vt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1\nf 4 5 6\n");
    const TarnTriangle second = model->triangles[1];
    tarnMergeVertices(model.get(), 0.5f);
    ASSERT_EQ(model->vertexcount, 4u);
    EXPECT_EQ(Floats(model->vertices, model->vertices + 15),
              Floats({0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}));
    const unsigned first[3] = {1, 2, 3}, renumbered[3] = {1, 4, 3};
    EXPECT_EQ(memcmp(model->triangles[0].vertexidx, first, sizeof first), 0);
    EXPECT_EQ(memcmp(model->triangles[1].vertexidx, renumbered, sizeof renumbered), 0);
    // Only position indices are renumbered; normals and texture coordinates keep theirs.
    EXPECT_EQ(model->triangles[0].normalidx[2], 1u);
    EXPECT_EQ(model->triangles[0].texcoordidx[1], 1u);
    EXPECT_EQ(memcmp(model->triangles[1].normalidx, second.normalidx, sizeof second.normalidx), 0);

    // Welding again changes nothing.
    std::vector<TarnTriangle> before(model->triangles, model->triangles + 2);
    tarnMergeVertices(model.get(), 0.5f);
    ASSERT_EQ(model->vertexcount, 4u);
    EXPECT_EQ(Floats(model->vertices + 3, model->vertices + 15),
              Floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}));
    EXPECT_EQ(memcmp(model->triangles, before.data(), 2 * sizeof(TarnTriangle)), 0);
}

TEST(MergeVertices, EpsilonZeroAndEmptyModels)
{
    TempDir dir;
    ModelPtr model = readModelText(dir, "v 0 0 0\nv 0 0 0\nv 1 0 0\nf 1 2 3\nf 3 2 1\n");
    std::vector<TarnTriangle> before(model->triangles, model->triangles + 2);
    tarnMergeVertices(model.get(), 0);
    EXPECT_EQ(model->vertexcount, 3u);
    EXPECT_EQ(Floats(model->vertices, model->vertices + 12),
              Floats({0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(memcmp(model->triangles, before.data(), 2 * sizeof(TarnTriangle)), 0);

    // Collapsing a triangle keeps it, degenerate.
    tarnMergeVertices(model.get(), 2);
    // No component differs by more than 1, which is less than 2, so the three positions become one
    // and each corner is now 1.
    EXPECT_EQ(model->vertexcount, 1u);
    EXPECT_EQ(model->trianglecount, 2u);
    EXPECT_EQ(model->triangles[1].vertexidx[0], 1u);

    ModelPtr empty = readModelText(dir, "# nothing\n", "empty.obj");
    tarnMergeVertices(empty.get(), 1);
    EXPECT_EQ(empty->vertexcount, 0u);
    // Even without positions the array exists, as it holds the spare entry read next.
    ASSERT_NE(empty->vertices, nullptr);
    EXPECT_EQ(empty->vertices[0], 0);
}

// Indices above 2^24 have no exact float; the model's renumbering is exact.
TEST(MergeVertices, ExactBeyondWhatAFloatCounts)
{
    // This is 16777220. From 2^24 to 2^25 floats lie 2 apart, so the index count - 1, 16777219,
    // would be rounded if it passed through a float.
    const unsigned count = (1u << 24) + 4;
    ModelPtr model = bareModel(count, 2);
    // Not-a-number positions are kept one by one without hashing; the last
    // two positions coincide.
    for (unsigned i = 1; i <= count - 2; ++i)
        model->vertices[3 * size_t(i)] = notANumber;
    // The first triangle uses positions that stay where they are. The second names the coinciding
    // pair, where count must become count - 1, and a kept one before it.
    const unsigned first[3] = {count - 3, count - 2, 1}, second[3] = {count, count - 1, count - 2};
    memcpy(model->triangles[0].vertexidx, first, sizeof first);
    memcpy(model->triangles[1].vertexidx, second, sizeof second);
    tarnMergeVertices(model.get(), 0.5f);
    ASSERT_EQ(model->vertexcount, count - 1);
    const unsigned renumbered[3] = {count - 1, count - 1, count - 2};
    EXPECT_EQ(memcmp(model->triangles[0].vertexidx, first, sizeof first), 0);
    EXPECT_EQ(memcmp(model->triangles[1].vertexidx, renumbered, sizeof renumbered), 0);
    EXPECT_EQ(model->vertices[3 * size_t(count - 1)], 0);
    EXPECT_TRUE(std::isnan(model->vertices[3 * size_t(count - 2)]));
}

// Each kept position keeps the colour of the first position merged into it.
TEST(MergeVertices, ColorsFollowTheirPositions)
{
    TempDir dir;
    const std::string path =
        dir.write("colored.obj", "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 0 0 0.1 0 0 1\n"
                                 "v 1 1 0 1 1 1\nv 1 0.1 0 0.5 0.5 0.5\nf 1 2 4\nf 3 5 4\n");
    ModelPtr model(tarnReadOBJWithOptions(path.c_str(), nullptr, nullptr, 0));
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->colors, nullptr);
    tarnMergeVertices(model.get(), 0.5f);
    ASSERT_EQ(model->vertexcount, 3u);
    // Position 3 joins 1 and position 5 joins 2, so blue and grey are dropped, not blended. White
    // moves from entry 4 to entry 3 together with its position.
    EXPECT_EQ(Floats(model->colors + 3, model->colors + 12), Floats({1, 0, 0, 0, 1, 0, 1, 1, 1}));
    EXPECT_EQ(Floats(model->vertices + 3, model->vertices + 12),
              Floats({0, 0, 0, 1, 0, 0, 1, 1, 0}));
    const unsigned second[3] = {1, 2, 3};
    EXPECT_EQ(memcmp(model->triangles[1].vertexidx, second, sizeof second), 0);
}

TEST(MergeVertices, PolylinesAndPointsFollowTheirPositions)
{
    TempDir dir;
    const std::string path = dir.write("wire.obj", "v 0 0 0\nv 1 0 0\nv 0 0 0.1\nv 1 0.1 0\n"
                                                   "l 1 2 3 4\np 4 3\nf 1 2 4\n");
    ModelPtr model(tarnReadOBJWithOptions(path.c_str(), nullptr, nullptr, 0));
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->elementcornercount, 6u);
    tarnMergeVertices(model.get(), 0.5f);
    ASSERT_EQ(model->vertexcount, 2u);
    EXPECT_EQ(std::vector<unsigned>(model->elementvertices, model->elementvertices + 6),
              std::vector<unsigned>({1, 2, 1, 2, 2, 1}));
}
