/*
 * Checks the functions that measure a model's bounding box and those that move, scale, fit or turn
 * its geometry in place. Models come from short OBJ texts, and results are compared exactly, since
 * the inputs and factors are chosen to give values a float holds without rounding. Positions and
 * normals count from 1, and the spare entry 0 must neither count towards a result nor be changed.
 * Tests that change a model copy the arrays they compare first.
 */
#include "support.h"

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using Vec = std::array<float, 3>;

// A model read from "v" lines only.
ModelPtr readPositions(const TempDir& dir, const std::vector<Vec>& positions)
{
    // The stream writes six significant digits, enough for the values used here. A NaN goes out as
    // text too, so that case relies on the reader taking it as a number. An empty list gives an
    // empty file and a model without vertices.
    std::ostringstream text;
    for (const Vec& p : positions)
        text << "v " << p[0] << " " << p[1] << " " << p[2] << "\n";
    return readModelText(dir, text.str());
}

// Returns a copy, so a later change to the model does not alter it. Three floats per entry: i = 2
// reads floats 6 to 8, and i = 0 the spare.
Vec position(const TarnModel* model, unsigned i)
{
    const float* p = model->vertices + 3 * i;
    return {p[0], p[1], p[2]};
}

// A cube with normals, texture coordinates and facet normals.
const char* const cubeText = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                             "v 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
                             "vn 0 -1 0\nvn 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\n"
                             "f 1/1/1 2/2/1 6/3/1 5/1/1\nf 4/1/2 8/2/2 7/3/2 3/1/2\n"
                             "f 1 5 8 4\nf 2 3 7 6\nf 1 4 3 2\nf 5 6 7 8\n";

} // namespace

// The box's corners, and its size, which extents and unit-cube fitting take from them.
TEST(BoundsAndExtents, CornersAndSizeOfTheBox)
{
    // A NaN must not enter the box, but the other coordinates of its vertex still count: the
    // vertex (nan, 2, 0) sets the largest y to 2. The first vertex in that case is all numbers.
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        std::vector<Vec> positions;
        Vec smallest, largest, extents;
    } cases[] = {
        {"one vertex", {{3, -4, 0}}, {3, -4, 0}, {3, -4, 0}, {0, 0, 0}},
        {"straddles the origin",
         {{-1, -1, 0}, {3, 1, 1}, {0, 0, 0.5f}},
         {-1, -1, 0},
         {3, 1, 1},
         {4, 2, 1}},
        {"off the origin",
         {{1, 5, -7}, {3, 6, -8}, {2, 5.5f, -7.5f}},
         {1, 5, -8},
         {3, 6, -7},
         {2, 1, 1}},
        {"a later coordinate that is not a number",
         {{1, 0, 0}, {nan, 2, 0}, {-1, 0, nan}},
         {-1, 0, 0},
         {1, 2, 0},
         {2, 2, 0}},
        {"no vertices", {}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ModelPtr model = readPositions(dir, c.positions);
        // Starting from -1 shows whether the functions write their results: without vertices they
        // must store zeros, not leave the arrays as they were.
        Vec smallest = {-1, -1, -1}, largest = {-1, -1, -1}, extents = {-1, -1, -1};
        tarnBounds(model.get(), smallest.data(), largest.data());
        tarnExtents(model.get(), extents.data());
        EXPECT_EQ(smallest, c.smallest);
        EXPECT_EQ(largest, c.largest);
        EXPECT_EQ(extents, c.extents);
    }
}

TEST(FitUnitCube, CentresAndFillsTheCube)
{
    // The cube runs from -1 to 1, so the factor is 2 over the largest extent. In the first case
    // the extents are 4, 2, 1 and the centre is (1, 0, 0.5): the factor is 0.5 and x = 3 lands on
    // (3 - 1) * 0.5 = 1. Coincident vertices have no extent, so the factor is 1 and they only move
    // to the origin.
    struct Case {
        const char* name;
        std::vector<Vec> positions;
        float factor;
        Vec smallest, largest;
    } cases[] = {
        {"straddles the origin",
         {{-1, -1, 0}, {3, 1, 1}},
         0.5f,
         {-1, -0.5f, -0.25f},
         {1, 0.5f, 0.25f}},
        {"x from 1 to 3", {{1, 0, 0}, {3, 1, 0.5f}}, 1, {-1, -0.5f, -0.25f}, {1, 0.5f, 0.25f}},
        {"far off the origin", {{101, 50, 7}, {103, 51, 7}}, 1, {-1, -0.5f, 0}, {1, 0.5f, 0}},
        {"coincident vertices", {{2, 3, 4}, {2, 3, 4}}, 1, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ModelPtr model = readPositions(dir, c.positions);
        EXPECT_EQ(tarnFitUnitCube(model.get()), c.factor) << c.name;
        // The box is worked out here rather than with tarnBounds, so that an error there cannot
        // hide one in the fitting. It starts from vertex 1, as the spare's zeros could widen it.
        Vec smallest = position(model.get(), 1), largest = smallest;
        for (unsigned i = 1; i <= model->vertexcount; ++i)
            for (int a = 0; a < 3; ++a) {
                smallest[a] = std::min(smallest[a], position(model.get(), i)[a]);
                largest[a] = std::max(largest[a], position(model.get(), i)[a]);
            }
        EXPECT_EQ(smallest, c.smallest) << c.name;
        EXPECT_EQ(largest, c.largest) << c.name;
        EXPECT_EQ(position(model.get(), 0), Vec({0, 0, 0})) << c.name << ": spare entry written";
    }
}

TEST(FitUnitCube, LeavesAModelWithoutVerticesAlone)
{
    TempDir dir;
    // A file with only a comment still gives a model, whose spare position can be read.
    ModelPtr model = readModelText(dir, "# nothing\n");
    EXPECT_EQ(tarnFitUnitCube(model.get()), 1);
    EXPECT_EQ(model->vertexcount, 0u);
    EXPECT_EQ(position(model.get(), 0), Vec({0, 0, 0}));
}

TEST(FitUnitCube, KeepsNormals)
{
    TempDir dir;
    ModelPtr model = readModelText(dir, cubeText);
    tarnFaceNormals(model.get());
    // One entry more than the count, to take in the spare. Moving and scaling evenly by a positive
    // factor turns no direction, so both arrays must stay the same.
    std::vector<float> facets(model->facetnorms,
                              model->facetnorms + 3 * (model->facetnormcount + 1));
    std::vector<float> normals(model->normals, model->normals + 3 * (model->normalcount + 1));
    tarnFitUnitCube(model.get());
    EXPECT_EQ(std::vector<float>(model->facetnorms, model->facetnorms + facets.size()), facets);
    EXPECT_EQ(std::vector<float>(model->normals, model->normals + normals.size()), normals);
    // The cube from 0 to 1 has its centre at 0.5 and a factor of 2: 0 goes to -1 and 1 to 1.
    EXPECT_EQ(position(model.get(), 1), Vec({-1, -1, -1}));
    EXPECT_EQ(position(model.get(), 7), Vec({1, 1, 1}));
}

TEST(ScaleAndTranslate, MoveEveryPositionButTheSpare)
{
    TempDir dir;
    ModelPtr model = readPositions(dir, {{1, 2, 3}, {-4, 0.5f, 6}});
    // The spare gets a value that scaling by -2 or adding the offset would change; a zero would
    // hide the scaling.
    model->vertices[0] = model->vertices[1] = model->vertices[2] = 9;
    tarnScaleBy(model.get(), 1);
    EXPECT_EQ(position(model.get(), 2), Vec({-4, 0.5f, 6}));
    tarnScaleBy(model.get(), -2);
    EXPECT_EQ(position(model.get(), 1), Vec({-2, -4, -6}));
    EXPECT_EQ(position(model.get(), 2), Vec({8, -1, -12}));
    const float offset[3] = {1, 10, 100};
    tarnTranslateBy(model.get(), offset);
    // The offset adds to the scaled position: (-2, -4, -6) becomes (-1, 6, 94).
    EXPECT_EQ(position(model.get(), 1), Vec({-1, 6, 94}));
    EXPECT_EQ(position(model.get(), 2), Vec({9, 9, 88}));
    EXPECT_EQ(position(model.get(), 0), Vec({9, 9, 9}));
}

TEST(FlipWinding, ReversesCornersAndNormalsAndTwiceRestores)
{
    TempDir dir;
    ModelPtr model = readModelText(dir, cubeText);
    tarnFaceNormals(model.get());
    // The flip changes the triangles in place, so the old corners have to be kept here.
    std::vector<TarnTriangle> before(model->triangles, model->triangles + model->trianglecount);
    std::vector<float> facets(model->facetnorms,
                              model->facetnorms + 3 * (model->facetnormcount + 1));
    std::vector<float> normals(model->normals, model->normals + 3 * (model->normalcount + 1));

    tarnFlipWinding(model.get());
    for (unsigned t = 0; t < model->trianglecount; ++t) {
        const TarnTriangle& was = before[t];
        const TarnTriangle& now = model->triangles[t];
        // Corners 0 and 2 change places and corner 1 stays, which reverses the order round the
        // triangle.
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(now.vertexidx[k], was.vertexidx[2 - k]) << t;
            EXPECT_EQ(now.normalidx[k], was.normalidx[2 - k]) << t;
            EXPECT_EQ(now.texcoordidx[k], was.texcoordidx[2 - k]) << t;
        }
        EXPECT_EQ(now.facetnormidx, was.facetnormidx);
    }
    // Starts at float 3, the first entry after the spare.
    for (size_t e = 3; e < facets.size(); ++e)
        EXPECT_EQ(model->facetnorms[e], -facets[e]);
    for (size_t e = 3; e < normals.size(); ++e)
        EXPECT_EQ(model->normals[e], -normals[e]);
    // The flipped winding gives the negated facet normals.
    std::vector<float> flipped(model->facetnorms, model->facetnorms + facets.size());
    // Computes the facet normals afresh from the reversed corners; they must agree with the ones
    // the flip only negated.
    tarnFaceNormals(model.get());
    for (size_t e = 3; e < facets.size(); ++e)
        EXPECT_EQ(model->facetnorms[e], flipped[e]) << e;

    // With the flip above these make four, an even number, so everything must be back as it was
    // read or first computed. The triangles are compared byte by byte, which covers their other
    // fields too.
    tarnFlipWinding(model.get());
    tarnFlipWinding(model.get());
    tarnFlipWinding(model.get());
    EXPECT_EQ(memcmp(model->triangles, before.data(), before.size() * sizeof(TarnTriangle)), 0);
    EXPECT_EQ(std::vector<float>(model->facetnorms, model->facetnorms + facets.size()), facets);
    EXPECT_EQ(std::vector<float>(model->normals, model->normals + normals.size()), normals);
}

TEST(FlipWinding, LeavesIndicesOfMissingDataAlone)
{
    TempDir dir;
    ModelPtr model = readModelText(dir, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    TarnTriangle& t = model->triangles[0];
    // The model has neither normals nor texture coordinates. Distinct values stand in these
    // indices because swapping equal ones would not show.
    const unsigned normals[3] = {7, 8, 9}, texcoords[3] = {4, 5, 6};
    memcpy(t.normalidx, normals, sizeof normals);
    memcpy(t.texcoordidx, texcoords, sizeof texcoords);
    tarnFlipWinding(model.get());
    EXPECT_EQ(t.vertexidx[0], 3u);
    EXPECT_EQ(t.vertexidx[2], 1u);
    EXPECT_EQ(memcmp(t.normalidx, normals, sizeof normals), 0);
    EXPECT_EQ(memcmp(t.texcoordidx, texcoords, sizeof texcoords), 0);
}

TEST(TransformDeathTest, AssertionsInOrder)
{
    TempDir dir;
    ModelPtr model = readPositions(dir, {{1, 2, 3}});
    // A copy of the struct with only the vertices taken away, so that it passes the check on the
    // model and fails the next one.
    TarnModel bare = *model;
    bare.vertices = nullptr;
    // Where several arguments are bad, the message must name the first in order: the model, then
    // its vertices, then the output. Each call dies in a child process, so the model here stays
    // usable.
    EXPECT_DEATH(tarnExtents(nullptr, nullptr), "`model' failed");
    EXPECT_DEATH(tarnExtents(&bare, nullptr), "`model->vertices' failed");
    EXPECT_DEATH(tarnExtents(model.get(), nullptr), "`dimensions' failed");
    float corner[3];
    EXPECT_DEATH(tarnBounds(nullptr, corner, corner), "`model' failed");
    EXPECT_DEATH(tarnBounds(&bare, corner, corner), "`model->vertices' failed");
    EXPECT_DEATH(tarnBounds(model.get(), nullptr, corner), "`smallest' failed");
    EXPECT_DEATH(tarnBounds(model.get(), corner, nullptr), "`largest' failed");
    EXPECT_DEATH(tarnFitUnitCube(nullptr), "`model' failed");
    EXPECT_DEATH(tarnFitUnitCube(&bare), "`model->vertices' failed");
    EXPECT_DEATH(tarnScaleBy(nullptr, 2), "`model' failed");
    EXPECT_DEATH(tarnTranslateBy(nullptr, nullptr), "`model' failed");
    EXPECT_DEATH(tarnTranslateBy(model.get(), nullptr), "`offset' failed");
    EXPECT_DEATH(tarnFlipWinding(nullptr), "`model' failed");
}
