/*
 * Checks the two ways of generating texture coordinates on small OBJ models written as text:
 * planar projection from positions and sphere mapping from normals. Each generator replaces the
 * model's pairs and points the triangle corners at the new ones, which the tests compare with
 * worked values. Further tests cover the assertions on missing input and the corners of polylines
 * and points.
 */
#include "support.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

struct Pair {
    float u, v;
};

// Pairs lie flat as u, v, u, v and count from 1, with a spare pair 0 in front: pair 1 is floats 2
// and 3. The index isn't checked, so it must not exceed texcoordcount.
Pair pair(const TarnModel* model, unsigned i)
{
    return {model->texcoords[2 * i], model->texcoords[2 * i + 1]};
}

// Planar mapping makes one pair per vertex and sphere mapping one per normal, so each corner's
// texture index must equal its vertex or normal index.
void expectIndicesCopied(const TarnModel* model, bool fromNormals)
{
    for (unsigned t = 0; t < model->trianglecount; ++t)
        for (int k = 0; k < 3; ++k) {
            const TarnTriangle& triangle = model->triangles[t];
            EXPECT_EQ(triangle.texcoordidx[k],
                      fromNormals ? triangle.normalidx[k] : triangle.vertexidx[k])
                << "triangle " << t << " corner " << k;
        }
}

} // namespace

TEST(PlanarTexCoords, ProjectsOntoXZByTheLargestExtent)
{
    // The expected values are u = x / extent + 0.5 and v = z / extent + 0.5. In the first case x
    // spans 4, so x = -2 gives 0 and z = -1 gives 0.25. In the last every extent is 0, and the
    // result must still be 0.5 and not NaN.
    struct Case {
        const char* name;
        std::string positions;
        Pair pairs[3];
    } cases[] = {
        {"centred", "v -2 0 -1\nv 2 1 1\nv 0 -1 0\n", {{0, 0.25f}, {1, 0.75f}, {0.5f, 0.5f}}},
        // The y extent, 4, sets the scale; positions are not centred.
        {"tall and off the origin",
         "v 1 4 0\nv -1 8 1\nv 0 6 -1\n",
         {{0.75f, 0.5f}, {0.25f, 0.75f}, {0.5f, 0.25f}}},
        {"all at the origin",
         "v 0 0 0\nv 0 0 0\nv 0 0 0\n",
         {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // The file brings two pairs, used out of step with the vertices, so both the count and the
        // indices have to change: the first face goes from 1, 2, 1 to 1, 2, 3.
        ModelPtr model = readModelText(
            dir, c.positions + "vt 0.1 0.2\nvt 0.3 0.4\nf 1/1 2/2 3/1\nf 3/2 2/1 1/1\n");
        tarnPlanarTexCoords(model.get());
        ASSERT_EQ(model->texcoordcount, model->vertexcount) << c.name;
        for (unsigned i = 1; i <= 3; ++i) {
            EXPECT_FLOAT_EQ(pair(model.get(), i).u, c.pairs[i - 1].u) << c.name << " " << i;
            EXPECT_FLOAT_EQ(pair(model.get(), i).v, c.pairs[i - 1].v) << c.name << " " << i;
        }
        expectIndicesCopied(model.get(), false);
    }
}

TEST(PlanarTexCoords, ModelWithoutVertices)
{
    TempDir dir;
    ModelPtr model = readModelText(dir, "vt 1 1\n");
    tarnPlanarTexCoords(model.get());
    EXPECT_EQ(model->texcoordcount, 0u);
    // Even with no pairs to count, the array with the spare pair must exist.
    ASSERT_NE(model->texcoords, nullptr);
}

// Normals read from the file, one per face, each face with different corners.
TEST(SphereTexCoords, AnglesAroundTheXAxis)
{
    const float below = 0.49999994f; // 1.5707961 / 3.14159265, one step below 0.5
    // v is the angle from the positive x axis over 180 degrees: (-0.707, 0, 0.707) lies at 135,
    // giving 0.75. u follows y within the yz plane, from 0 at -y to 1 at +y, whatever the sign of
    // z. On the x axis that direction is undefined, and both are 0.
    struct Case {
        const char* normal;
        Pair pair;
    } cases[] = {
        {"0 1 0", {1, 0.5f}},
        {"0 0 1", {below, 0.5f}},
        {"0 0 -1", {below, 0.5f}},
        {"0.70710677 0.70710677 0", {1, 0.25f}},
        {"-0.70710677 0 0.70710677", {below, 0.75f}},
        {"0 -1 0", {-5.7133331e-10f, 0.5f}},
        {"1 0 0", {0, 0}},
        {"-1 0 0", {0, 0}},
        {"0 0 0", {0, 0}},
    };
    std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\n";
    for (const Case& c : cases)
        text += std::string("vn ") + c.normal + "\n";
    // Corners 1 and 3 take normal n and corner 2 the next one, wrapping from 9 to 1, so an index
    // copied from the wrong corner shows up.
    for (unsigned n = 1; n <= std::size(cases); ++n)
        text += "f 1/1/" + std::to_string(n) + " 2/1/" + std::to_string(n % std::size(cases) + 1) +
                " 3/1/" + std::to_string(n) + "\n";
    TempDir dir;
    ModelPtr model = readModelText(dir, text + "f 1 2 3\n");
    tarnSphereTexCoords(model.get());
    ASSERT_EQ(model->texcoordcount, std::size(cases));
    for (unsigned n = 1; n <= std::size(cases); ++n) {
        Pair got = pair(model.get(), n);
        EXPECT_FLOAT_EQ(got.u, cases[n - 1].pair.u) << cases[n - 1].normal;
        EXPECT_FLOAT_EQ(got.v, cases[n - 1].pair.v) << cases[n - 1].normal;
    }
    EXPECT_LT(pair(model.get(), 2).u, 0.5f) << "the constant below pi/2";
    // EXPECT_FLOAT_EQ allows four steps of difference and would accept 0.5 too, so the constant is
    // also compared exactly.
    EXPECT_EQ(pair(model.get(), 2).u, below);
    expectIndicesCopied(model.get(), true);
    // The face without normals points at the spare pair, which is cleared.
    EXPECT_EQ(model->triangles[model->trianglecount - 1].texcoordidx[0], 0u);
    EXPECT_EQ(pair(model.get(), 0).u, 0);
    EXPECT_EQ(pair(model.get(), 0).v, 0);
}

TEST(SphereTexCoords, FollowsComputedNormals)
{
    TempDir dir;
    ModelPtr model = readModelText(dir, "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1 3/1\n");
    // The file has no normals, and sphere mapping asserts that the model has some, so they must be
    // computed first.
    tarnFaceNormals(model.get());
    tarnVertexNormals(model.get(), 90);
    tarnSphereTexCoords(model.get());
    ASSERT_EQ(model->texcoordcount, 3u);
    for (unsigned i = 1; i <= 3; ++i) {
        EXPECT_FLOAT_EQ(pair(model.get(), i).u, 0.49999994f) << "normal (0, 0, 1)";
        EXPECT_FLOAT_EQ(pair(model.get(), i).v, 0.5f);
    }
    expectIndicesCopied(model.get(), true);
}

TEST(TexCoordsDeathTest, AssertionsInOrder)
{
    TempDir dir;
    ModelPtr model = readModelText(dir, "v 0 0 0\nvt 0 0\n");
    // A shallow copy: clearing its pointer leaves the original's arrays in place for ModelPtr to
    // release.
    TarnModel bare = *model;
    bare.vertices = nullptr;
    // The closing quote belongs to the pattern, so a failure of `model->vertices' can't pass for
    // one of `model'.
    EXPECT_DEATH(tarnPlanarTexCoords(nullptr), "`model' failed");
    EXPECT_DEATH(tarnPlanarTexCoords(&bare), "`model->vertices' failed");
    EXPECT_DEATH(tarnSphereTexCoords(nullptr), "`model' failed");
    EXPECT_DEATH(tarnSphereTexCoords(model.get()), "`model->normals' failed");
}

// Corners of polylines and points take the planar pair of their position,
// and lose theirs to sphere mapping, which goes by normals they lack.
TEST(TexCoords, PolylinesAndPoints)
{
    TempDir dir;
    // The polyline runs from vertex 3 to 2 and the point is vertex 1, so the three element corners
    // hold positions 3, 2, 1. Only the second has a texture index; 0 marks a corner without one.
    std::string path = dir.write("wire.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.5 0.5\nvn 0 0 1\n"
                                             "l 3 2/1\np 1\nf 1//1 2//1 3//1\n");
    ModelPtr model(tarnReadOBJWithOptions(path.c_str(), nullptr, nullptr, 0));
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->elementtexcoords, nullptr);
    EXPECT_EQ(model->elementtexcoords[0], 0u);
    EXPECT_EQ(model->elementtexcoords[1], 1u);
    tarnPlanarTexCoords(model.get());
    EXPECT_EQ(std::vector<unsigned>(model->elementtexcoords, model->elementtexcoords + 3),
              std::vector<unsigned>({3, 2, 1}));
    tarnSphereTexCoords(model.get());
    EXPECT_EQ(model->elementtexcoords, nullptr);
}
