/*
 * Checks the facet and vertex normals computed for small hand-written models, and how processing
 * operations report unused vertices and failed allocations. A test reads a model from OBJ text and
 * calls tarnFaceNormals before tarnVertexNormals, because the second asserts that the facet
 * normals exist. Results are then followed from a triangle's corner through its index into the
 * normal arrays, which count from 1 while the triangles count from 0. The variants with options
 * are compared with the plain functions: the same normals, but messages go to a callback instead
 * of standard error. Allocation failures are switched on through faults and must be switched off
 * again before the checks.
 */
#include "faults.h"
#include "support.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A unit cube at the origin, wound outwards, two triangles per side.
const char* const cubeText = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                             "v 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
                             "f 1 2 6 5\nf 4 8 7 3\nf 1 5 8 4\nf 2 3 7 6\nf 1 4 3 2\nf 5 6 7 8\n";

// Two triangles folded 135 degrees along the edge 1-2: A = (1, 2, 3) faces
// +z, B = (2, 1, 4) faces (0, 1, -1).
const char* const ridgeText = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 1 1\nf 1 2 3\nf 2 1 4\n";

// Entries are three floats each and numbered from 1, so entry 2 starts at element 6. Elements 0 to
// 2 belong to no entry and hold nothing a test may rely on.
const float* entry(const float* array, unsigned i)
{
    return array + 3 * i;
}

// The tolerance is absolute and applies to each component. A mismatch doesn't end the test, so
// what has to tell the cases of a loop apart.
void expectNormal(const float* actual, float x, float y, float z, const char* what)
{
    EXPECT_NEAR(actual[0], x, 1e-6) << what;
    EXPECT_NEAR(actual[1], y, 1e-6) << what;
    EXPECT_NEAR(actual[2], z, 1e-6) << what;
}

// A failed ASSERT_TRUE leaves only this helper; the calling test goes on with its next line.
void expectAllFinite(const float* array, unsigned count)
{
    // Skips the unused entry 0: a count of 2 checks elements 3 to 8.
    for (unsigned e = 3; e < 3 * (count + 1); ++e)
        ASSERT_TRUE(std::isfinite(array[e])) << "element " << e;
}

} // namespace

TEST(FaceNormals, UnitOutwardNormalPerTriangle)
{
    TempDir dir;
    ModelPtr model = readModelText(dir, cubeText);
    tarnFaceNormals(model.get());
    tarnFaceNormals(model.get()); // replaces the first array
    // Six sides of four corners are split into two triangles each, which makes 12.
    ASSERT_EQ(model->facetnormcount, 12u);
    const float centre[3] = {0.5f, 0.5f, 0.5f};
    for (unsigned t = 0; t < model->trianglecount; ++t) {
        const TarnTriangle& triangle = model->triangles[t];
        // Facet normals are laid out in triangle order, shifted by one: triangle 0 owns normal 1.
        ASSERT_EQ(triangle.facetnormidx, t + 1);
        const float* n = entry(model->facetnorms, t + 1);
        EXPECT_FLOAT_EQ(vecDot(n, n), 1) << t;
        // Every corner lies on the side's plane, which faces away from the centre.
        const float* p = entry(model->vertices, triangle.vertexidx[0]);
        float out[3] = {p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]};
        // The sides are 0.5 away from the centre. For corner (1, 0, 0) on the side x = 1, out is
        // (0.5, -0.5, -0.5), and its product with (1, 0, 0) is 0.5; a normal pointing inwards
        // would give -0.5.
        EXPECT_FLOAT_EQ(vecDot(n, out), 0.5f) << t;
    }
}

TEST(FaceNormals, CollinearCornersGiveAZeroNormal)
{
    TempDir dir;
    // Both triangles have no area, so the cross product of their edges is zero. Dividing it by its
    // length would give NaN, which is why a zero normal is expected instead.
    ModelPtr model = readModelText(dir, "v 0 0 0\nv 1 1 1\nv 2 2 2\nf 1 2 3\nf 1 1 2\n");
    tarnFaceNormals(model.get());
    expectNormal(entry(model->facetnorms, 1), 0, 0, 0, "collinear");
    expectNormal(entry(model->facetnorms, 2), 0, 0, 0, "repeated corner");
    expectAllFinite(model->facetnorms, model->facetnormcount);
}

// The crease angle decides how many normals a cube gets: one per vertex when
// right angles are averaged, one per corner when nothing is.
TEST(VertexNormals, CubeCreaseAngles)
{
    // At 0 degrees even the two coplanar triangles of a side share nothing, so 12 triangles with 3
    // corners give 36 normals and not 24. At 90 the sides meet exactly at the limit and still
    // count as smooth, which leaves one normal for each of the 8 vertices.
    struct Case {
        float angle;
        unsigned normalcount;
    } cases[] = {{0, 36}, {90, 8}, {180, 8}};
    for (const Case& c : cases) {
        TempDir dir;
        ModelPtr model = readModelText(dir, cubeText);
        tarnFaceNormals(model.get());
        tarnVertexNormals(model.get(), c.angle);
        ASSERT_EQ(model->normalcount, c.normalcount) << "angle " << c.angle;
        expectAllFinite(model->normals, model->normalcount);
        // One slot more than there are normals, so that the indices from 1 can be used as they
        // are.
        std::vector<int> uses(model->normalcount + 1);
        for (unsigned t = 0; t < model->trianglecount; ++t)
            for (int k = 0; k < 3; ++k) {
                const TarnTriangle& triangle = model->triangles[t];
                unsigned n = triangle.normalidx[k];
                ASSERT_GE(n, 1u);
                ASSERT_LE(n, model->normalcount);
                ++uses[n];
                const float* normal = entry(model->normals, n);
                const float* p = entry(model->vertices, triangle.vertexidx[k]);
                EXPECT_FLOAT_EQ(vecDot(normal, normal), 1);
                if (c.normalcount == 8) {
                    // Shared normals come in vertex order and point out of the corner.
                    EXPECT_EQ(n, triangle.vertexidx[k]);
                    // The sign of each component follows the side of the cube the vertex is on:
                    // vertex (1, 0, 1) needs a normal with signs +, -, +.
                    for (int a = 0; a < 3; ++a)
                        EXPECT_EQ(normal[a] > 0, p[a] > 0.5f) << "angle " << c.angle;
                } else {
                    // With nothing averaged, a corner's normal must equal the normal of the
                    // triangle it belongs to.
                    const float* facet = entry(model->facetnorms, triangle.facetnormidx);
                    expectNormal(normal, facet[0], facet[1], facet[2], "copy of the facet");
                }
            }
        // The second half of the condition skips the loop for the averaged cases, where sharing is
        // what's wanted.
        for (unsigned n = 1; n <= model->normalcount && c.normalcount == 36; ++n)
            EXPECT_EQ(uses[n], 1) << "normal " << n << " is shared";
    }
}

// The reference of a vertex is the facet of its highest triangle, and the
// normals are laid out by vertex: the averaged one first, then the copies.
TEST(VertexNormals, LayoutAroundARidge)
{
    // Half the square root of 2: the facet normal of B is (0, 1, -1) scaled to length 1, which is
    // (0, h, -h).
    const float h = 0.70710677f;
    // At 90 degrees the fold of 135 is too sharp to average. Vertex 1 has B as its reference, so
    // normal 1 is B's and normal 2 the copy for A; vertex 2 gets 3 and 4 the same way; vertices 3
    // and 4 touch one triangle each and get 5 and 6. At 180 both facets are averaged at vertices 1
    // and 2: (0, 0, 1) + (0, h, -h) scaled to length 1.
    struct Case {
        float angle;
        std::vector<std::array<float, 3>> normals;
        // The normalidx of A and B in the order of their own corners. B names vertex 2 before
        // vertex 1, hence 3, 1, 6 and not 1, 3, 6.
        unsigned a[3], b[3];
    } cases[] = {
        {90,
         {{0, h, -h}, {0, 0, 1}, {0, h, -h}, {0, 0, 1}, {0, 0, 1}, {0, h, -h}},
         {2, 4, 5},
         {3, 1, 6}},
        // 0.92387953 and 0.38268343 are cos and sin of 22.5 degrees.
        {180,
         {{0, 0.92387953f, 0.38268343f}, {0, 0.92387953f, 0.38268343f}, {0, 0, 1}, {0, h, -h}},
         {1, 2, 3},
         {2, 1, 4}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ModelPtr model = readModelText(dir, ridgeText);
        tarnFaceNormals(model.get());
        tarnVertexNormals(model.get(), c.angle);
        ASSERT_EQ(model->normalcount, c.normals.size()) << "angle " << c.angle;
        for (unsigned n = 1; n <= model->normalcount; ++n) {
            const auto& want = c.normals[n - 1];
            expectNormal(entry(model->normals, n), want[0], want[1], want[2],
                         ("normal " + std::to_string(n)).c_str());
        }
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(model->triangles[0].normalidx[k], c.a[k]) << "angle " << c.angle;
            EXPECT_EQ(model->triangles[1].normalidx[k], c.b[k]) << "angle " << c.angle;
        }
    }
}

// Facets pointing exactly opposite stay apart even at 180 degrees; equal
// facets share one normal per vertex from 1 degree up.
TEST(VertexNormals, OppositeAndEqualFacets)
{
    // The two facets back to back add up to zero, so an average would have no direction. Each
    // vertex gets the normal of triangle 1, facing -z, and then the copy for triangle 0: vertex 1
    // has normals 1 and 2, vertex 2 has 3 and 4, vertex 3 has 5 and 6. The patch's two triangles
    // share vertices 1 and 3, so its six corners need four normals.
    struct Case {
        const char* name;
        const char* text;
        float angle;
        std::vector<float> z;          // of every normal; x and y are 0
        std::vector<unsigned> corners; // normalidx of triangles 0 and 1
    } cases[] = {
        {"back to back",
         "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 3 2\n",
         180,
         {-1, 1, -1, 1, -1, 1},
         {2, 4, 6, 1, 5, 3}},
        {"flat patch",
         "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n",
         1,
         {1, 1, 1, 1},
         {1, 2, 3, 1, 3, 4}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ModelPtr model = readModelText(dir, c.text);
        tarnFaceNormals(model.get());
        tarnVertexNormals(model.get(), c.angle);
        ASSERT_EQ(model->normalcount, c.z.size()) << c.name;
        for (unsigned n = 1; n <= model->normalcount; ++n)
            expectNormal(entry(model->normals, n), 0, 0, c.z[n - 1], c.name);
        // Walks the six corners of both triangles: e = 4 is corner 1 of triangle 1.
        for (unsigned e = 0; e < 6; ++e)
            EXPECT_EQ(model->triangles[e / 3].normalidx[e % 3], c.corners[e]) << c.name << " " << e;
    }
}

TEST(VertexNormals, UnusedVerticesAreReportedAndSkipped)
{
    TempDir dir;
    // Vertices 1 and 4 are in no triangle. The file's own normal points along x, while the
    // triangle faces +z, so a normal left over from the file would be noticed.
    ModelPtr model = readModelText(dir, "v 9 9 9\nv 0 0 0\nv 1 0 0\nv 8 8 8\nv 0 1 0\n"
                                        "vn 1 0 0\nf 2//1 3//1 5//1\n");
    tarnFaceNormals(model.get());
    testing::internal::CaptureStderr();
    tarnVertexNormals(model.get(), 45);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tarnVertexNormals(): vertex w/o a triangle\n"
              "tarnVertexNormals(): vertex w/o a triangle\n");
    // Unused vertices take no number: vertices 2, 3 and 5 get normals 1, 2 and 3 without gaps.
    ASSERT_EQ(model->normalcount, 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(model->triangles[0].normalidx[k], unsigned(k + 1));
        expectNormal(entry(model->normals, k + 1), 0, 0, 1, "replaces the file's normal");
    }
}

// Runs tarnVertexNormalsWithOptions with a callback that collects the warnings, returns them in
// the order they came and stores the function's own return value in result.
std::vector<std::string> kept(TarnModel* model, float angle, int* result)
{
    std::vector<std::string> warnings;
    TarnProcessOptions options = tarnDefaultProcessOptions();
    // The callback is a plain function pointer, so the lambda can't capture the vector and gets it
    // through the user pointer. The text is copied into a string, so it needn't outlive the call.
    options.warning = [](void* user, const char* message) {
        static_cast<std::vector<std::string>*>(user)->push_back(message);
    };
    options.warninguser = &warnings;
    *result = tarnVertexNormalsWithOptions(model, angle, &options);
    return warnings;
}

// With options, the unused positions are one warning with their count, and
// the normals are those of tarnVertexNormals.
TEST(VertexNormals, WithOptionsOneWarningPerKind)
{
    struct Case {
        const char* text;
        std::vector<std::string> warnings;
    } cases[] = {
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", {}},
        {"v 9 9 9\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 2 3 4\n",
         {"tarnVertexNormals(): 1 vertex w/o a triangle"}},
        {"v 9 9 9\nv 0 0 0\nv 1 0 0\nv 8 8 8\nv 0 1 0\nv 7 7 7\nf 2 3 5\n",
         {"tarnVertexNormals(): 3 vertices w/o a triangle"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // Two models from the same text, one for each function, so that neither run sees the
        // other's normals.
        ModelPtr old = readModelText(dir, c.text);
        ModelPtr model = readModelText(dir, c.text);
        tarnFaceNormals(old.get());
        tarnFaceNormals(model.get());
        testing::internal::CaptureStderr();
        tarnVertexNormals(old.get(), 45);
        // Collected only to keep the plain function's warnings out of the test's output.
        testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        int result = 0;
        EXPECT_EQ(kept(model.get(), 45, &result), c.warnings) << c.text;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.text;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.text;
        EXPECT_EQ(result, 1);
        ASSERT_EQ(model->normalcount, old->normalcount) << c.text;
        // Compares bytes, not values within a tolerance, starting at entry 1; 12 is the size of an
        // entry's three floats.
        EXPECT_EQ(memcmp(model->normals + 3, old->normals + 3, 12 * size_t(old->normalcount)), 0);

        // Without a function, the same warnings on standard error.
        std::string lines;
        for (const std::string& warning : c.warnings)
            lines += warning + "\n";
        testing::internal::CaptureStderr();
        // Null options stand for the defaults. The model already has normals from the run above,
        // so this also computes them a second time.
        EXPECT_EQ(tarnVertexNormalsWithOptions(model.get(), 45, nullptr), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), lines) << c.text;
    }
}

TEST(VertexNormals, WithOptionsOutOfMemoryIsAWarning)
{
    if (!faults::allocationsCanFail())
        GTEST_SKIP() << "allocations can't be made to fail here";
    TempDir dir;
    ModelPtr model = readModelText(dir, "v 9 9 9\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 2 3 4\n");
    tarnFaceNormals(model.get());
    const float* before = model->normals;
    // Starts at the value for success, so the 0 expected below must come from the call.
    int result = 1;
    testing::internal::CaptureStderr();
    faults::failAllocation(0);
    std::vector<std::string> warnings = kept(model.get(), 45, &result);
    // Turned off before the checks, which allocate strings of their own.
    faults::failAllocation(-1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(result, 0);
    // Vertex 1 is unused, but a run that fails reports only the failure and not the vertex.
    EXPECT_EQ(warnings, std::vector<std::string>{"tarnVertexNormals() failed: out of memory; the "
                                                 "model is unchanged"});
    EXPECT_EQ(model->normals, before);
}

// Every processing operation that allocates, with its first allocation
// failing: without options it prints its line on standard error as it always
// has; with options the line, without the full stop, is one warning and the
// result says so; either way the model keeps its arrays.
TEST(ProcessWithOptions, OutOfMemoryIsOneWarning)
{
    if (!faults::allocationsCanFail())
        GTEST_SKIP() << "allocations can't be made to fail here";
    using Plain = void (*)(TarnModel*);
    using Optioned = int (*)(TarnModel*, const TarnProcessOptions*);
    // One row per operation. The lambdas capture nothing and so convert to the same pointer types
    // as the functions named directly, which lets operations with a distance argument share the
    // table.
    struct Case {
        const char* message;
        Plain plain;
        Optioned optioned;
    } cases[] = {
        {"tarnFaceNormals() failed: out of memory; the model is unchanged", tarnFaceNormals,
         tarnFaceNormalsWithOptions},
        {"tarnPlanarTexCoords() failed: out of memory; the model is unchanged", tarnPlanarTexCoords,
         tarnPlanarTexCoordsWithOptions},
        {"tarnSphereTexCoords() failed: out of memory; the model is unchanged", tarnSphereTexCoords,
         tarnSphereTexCoordsWithOptions},
        {"tarnMergeVertices() failed: out of memory; the model is unchanged",
         [](TarnModel* model) { tarnMergeVertices(model, 0.5f); },
         [](TarnModel* model, const TarnProcessOptions* options) {
             return tarnMergeVerticesWithOptions(model, 0.5f, options);
         }},
        {"tarnMergeVectors() failed: out of memory; the vectors are unchanged",
         [](TarnModel* model) {
             // A local count, since the function changes it through the pointer on success. After
             // a failure it must still be the old one.
             unsigned int count = model->vertexcount;
             EXPECT_EQ(tarnMergeVectors(model->vertices, &count, 0.5f), nullptr);
             EXPECT_EQ(count, model->vertexcount);
         },
         [](TarnModel* model, const TarnProcessOptions* options) {
             unsigned int count = model->vertexcount;
             float* kept = tarnMergeVectorsWithOptions(model->vertices, &count, 0.5f, options);
             // Vertices 1 and 2 are the same point, so the four vectors merge into three; after a
             // failure the count stays 4.
             EXPECT_EQ(count, kept ? 3u : model->vertexcount);
             // The merged vectors are a new array that belongs to the caller, and the model keeps
             // its own.
             free(kept);
             return kept ? 1 : 0;
         }},
    };
    TempDir dir;
    for (const Case& c : cases) {
        ModelPtr model = readModelText(dir, "v 0 0 0\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\n"
                                            "vt 0 0\nf 1/1/1 3/1/1 4/1/1\n");
        // Gives the model facet normals to lose, so that a failed run which dropped or replaced
        // them would be caught.
        tarnFaceNormals(model.get());
        // Copies the struct but not its arrays, so the pointers compared below differ as soon as
        // an array has been replaced.
        const TarnModel before = *model;
        auto unchanged = [&]() {
            EXPECT_EQ(model->vertices, before.vertices) << c.message;
            EXPECT_EQ(model->vertexcount, before.vertexcount) << c.message;
            EXPECT_EQ(model->facetnorms, before.facetnorms) << c.message;
            EXPECT_EQ(model->texcoords, before.texcoords) << c.message;
            EXPECT_EQ(model->texcoordcount, before.texcoordcount) << c.message;
            EXPECT_EQ(memcmp(model->triangles, before.triangles, sizeof(TarnTriangle)), 0);
        };

        testing::internal::CaptureStderr();
        faults::failAllocation(0);
        c.plain(model.get());
        faults::failAllocation(-1);
        // The plain functions end the message with a full stop; the runs with options, below, must
        // not.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.message) + ".\n");
        unchanged();

        std::vector<std::string> warnings;
        TarnProcessOptions options = tarnDefaultProcessOptions();
        options.warning = [](void* user, const char* message) {
            static_cast<std::vector<std::string>*>(user)->push_back(message);
        };
        options.warninguser = &warnings;
        testing::internal::CaptureStderr();
        faults::failAllocation(0);
        EXPECT_EQ(c.optioned(model.get(), &options), 0) << c.message;
        faults::failAllocation(-1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(warnings, std::vector<std::string>{c.message});
        unchanged();

        testing::internal::CaptureStderr();
        faults::failAllocation(0);
        // Null options send the message to standard error, though still in the new form without
        // the full stop.
        EXPECT_EQ(c.optioned(model.get(), nullptr), 0) << c.message;
        faults::failAllocation(-1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.message) + "\n");
        unchanged();

        // With memory to spare, the same work done and nothing said.
        warnings.clear();
        // Works on the model that went through three failed runs, which shows that it's still
        // usable.
        EXPECT_EQ(c.optioned(model.get(), &options), 1) << c.message;
        EXPECT_EQ(warnings, std::vector<std::string>{});
    }
}

// A triangle that names one vertex at several corners gets a normal at each.
TEST(VertexNormals, RepeatedCornersAllGetNormals)
{
    TempDir dir;
    // The second and third triangles have no area and so no direction of their own, yet each of
    // their corners needs an index to a normal.
    ModelPtr model = readModelText(dir, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 1 2\nf 3 3 3\n");
    tarnFaceNormals(model.get());
    for (float angle : {0.0f, 45.0f, 90.0f, 180.0f}) {
        tarnVertexNormals(model.get(), angle);
        expectAllFinite(model->normals, model->normalcount);
        // Three triangles have nine corners, so more normals than that would mean some that no
        // corner uses.
        EXPECT_LE(model->normalcount, 9u);
        std::vector<bool> used(model->normalcount + 1);
        for (unsigned t = 0; t < model->trianglecount; ++t)
            for (int k = 0; k < 3; ++k) {
                unsigned n = model->triangles[t].normalidx[k];
                ASSERT_GE(n, 1u) << "triangle " << t << " corner " << k << " angle " << angle;
                ASSERT_LE(n, model->normalcount);
                used[n] = true;
            }
        for (unsigned n = 1; n <= model->normalcount; ++n)
            EXPECT_TRUE(used[n]) << "normal " << n << " angle " << angle;
        // Clears the indices, because the same model goes through the next angle: a corner that
        // run forgets stays 0 and fails the check, where an old index could pass.
        for (unsigned t = 0; t < model->trianglecount; ++t)
            for (int k = 0; k < 3; ++k)
                model->triangles[t].normalidx[k] = 0;
    }
}

TEST(NormalsDeathTest, AssertionsInOrder)
{
    TempDir dir;
    ModelPtr model = readModelText(dir, cubeText);
    // A copy of the struct that shares the model's other arrays; only its own pointer to the
    // vertices is cleared.
    TarnModel bare = *model;
    bare.vertices = nullptr;
    // The closing quote belongs to the pattern: without it, a failure on model->vertices would
    // match as well.
    EXPECT_DEATH(tarnFaceNormals(nullptr), "`model' failed");
    EXPECT_DEATH(tarnFaceNormals(&bare), "`model->vertices' failed");
    EXPECT_DEATH(tarnVertexNormals(nullptr, 90), "`model' failed");
    // Facet normals were never computed for this model, as the calls above die in child processes,
    // so this check is the one that fails.
    EXPECT_DEATH(tarnVertexNormals(model.get(), 90), "`model->facetnorms' failed");
}
