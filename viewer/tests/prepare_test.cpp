// prepare_test.cpp: fitting, normals and texture coordinates of a model about to be viewed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../prepare.h"
#include "faults.h"
#include "support.h"

// Builds small models from OBJ text in a temporary folder, prepares them as the viewer does and
// checks the arrays and mode bits that come out. The ViewSources that viewPrepareModel fills in
// carries over to viewEnsureTexCoords and viewRecomputeNormals, so those calls follow it with the
// same model and the same sources. The last tests turn to the batches of triangles by material,
// which need only a model as read, and to what is left of them when an allocation fails.
static const char* const SQUARE = "v 0 0 0\nv 4 0 0\nv 4 2 0\nv 0 2 0\n"
                                  "vn 0 0 1\nvt 0 0\nvt 1 0\nvt 1 1\n";

static ViewSources freshSources()
{
    // The values go by position, so they must stay in step with the order of the fields in
    // ViewSources.
    ViewSources sources = {false, false, 90, false, false, 1.0f, -1};
    return sources;
}

TEST(Prepare, KeepsTheFilesNormalsAndComputesOnlyTheMissingOnes)
{
    struct {
        const char* faces;
        bool computed, partly;
        unsigned int normals; // computed first, then the file's
        bool texcoordsKept;
    } cases[] = {
        {"f 1/1/1 2/2/1 3/3/1\nf 1/1/1 3/3/1 4/1/1\n", false, false, 1, true},
        {"f 1/1/1 2/2/1 3/3/1\nf 1 3 4\n", true, true, 4 + 1, false}, // one face without either
        {"f 1 2 3\nf 1 3 4\n", true, false, 4, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ModelPtr model = readModelText(dir, std::string(SQUARE) + c.faces);
        ASSERT_TRUE(model);
        ViewSources sources = freshSources();
        EXPECT_EQ(viewPrepareModel(model.get(), &sources), MODEL_SMOOTH) << c.faces;
        EXPECT_EQ(sources.computedNormals, c.computed) << c.faces;
        EXPECT_EQ(sources.partlyComputed, c.partly) << c.faces;
        EXPECT_EQ(model->normalcount, c.normals) << c.faces;
        // The four computed normals come first, so the file's only normal moves from index 1 to 5,
        // and the face that named it must be renumbered to match.
        for (int k = 0; c.partly && k < 3; k++) // the file's face keeps the file's normal
            EXPECT_EQ(model->triangles[0].normalidx[k], 5u);
        // In the second case the first face does name coordinates, but they are dropped because
        // the other face has none and no material has an image.
        EXPECT_EQ(model->texcoords != nullptr, c.texcoordsKept) << c.faces;
        EXPECT_EQ(model->facetnormcount, 2u);
        // Fitted: 4 wide, so halved, and centred.
        EXPECT_FLOAT_EQ(sources.fitScale, 0.5f);
        // The square's centre is (2, 1, 0). Position 1 has x = 0, giving (0 - 2) * 0.5 = -1;
        // position 3 has y = 2, giving (2 - 1) * 0.5 = 0.5.
        EXPECT_FLOAT_EQ(model->vertices[3 * 1 + 0], -1.0f);
        EXPECT_FLOAT_EQ(model->vertices[3 * 3 + 1], 0.5f);
        for (unsigned int t = 0; t < model->trianglecount; t++)
            for (int k = 0; k < 3; k++) {
                unsigned int n = model->triangles[t].normalidx[k];
                // Normals count from 1. These are assertions so that a bad index ends the test
                // before it is used to read the array below.
                ASSERT_GE(n, 1u);
                ASSERT_LE(n, model->normalcount);
                EXPECT_FLOAT_EQ(model->normals[3 * n + 2], 1.0f);
            }
    }
}

TEST(Prepare, StartsWithTheMaterialsWhenTheModelHasThem)
{
    TempDir dir;
    dir.write("m.mtl", "newmtl red\nKd 1 0 0\n");
    ModelPtr model =
        readModelText(dir, "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl red\nf 1 2 3\n");
    ASSERT_TRUE(model);
    ViewSources sources = freshSources();
    EXPECT_EQ(viewPrepareModel(model.get(), &sources), MODEL_SMOOTH | MODEL_MATERIAL);
}

TEST(Prepare, LeavesAModelWithoutSizeUnscaled)
{
    TempDir dir;
    // All three positions coincide, so the model's extent is 0 and there is nothing to divide by;
    // the scale has to stay 1 and the positions finite.
    ModelPtr model = readModelText(dir, "v 0 0 0\nv 0 0 0\nv 0 0 0\nf 1 2 3\n");
    ASSERT_TRUE(model);
    ViewSources sources = freshSources();
    viewPrepareModel(model.get(), &sources);
    EXPECT_EQ(sources.fitScale, 1.0f);
    for (unsigned int i = 1; i <= model->vertexcount; i++)
        EXPECT_EQ(model->vertices[3 * i], 0.0f);
}

TEST(Prepare, RecomputedNormalsCarryTheSphereMapAlong)
{
    TempDir dir;
    // Two faces folded at a right angle along the edge 1-2.
    ModelPtr model = readModelText(dir, "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nf 2 1 4\n");
    ASSERT_TRUE(model);
    ViewSources sources = freshSources();
    viewPrepareModel(model.get(), &sources);
    // The two positions on the fold share one normal between both faces, and the two outer ones
    // have their own: 2 + 2.
    EXPECT_EQ(model->normalcount, 4u); // 90 degrees: the fold is averaged

    EXPECT_TRUE(viewEnsureTexCoords(model.get(), &sources));
    EXPECT_TRUE(sources.sphereMapped);
    // The second call finds the coordinates the first one made, and reports that it added none.
    EXPECT_FALSE(viewEnsureTexCoords(model.get(), &sources));

    sources.crease = 45;
    viewRecomputeNormals(model.get(), &sources);
    // With the limit at 45, the 90 degree fold splits its two positions into two normals each: 2 *
    // 2 + 2.
    EXPECT_EQ(model->normalcount, 6u); // the fold is kept sharp
    // A sphere map has one coordinate pair per normal under the same index. Had the four old pairs
    // stayed, indices 5 and 6 would point past them.
    EXPECT_EQ(model->texcoordcount, model->normalcount);
    for (unsigned int t = 0; t < model->trianglecount; t++)
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(model->triangles[t].texcoordidx[k], model->triangles[t].normalidx[k]);
}

TEST(Prepare, PositionsWithoutTrianglesAreReportedOnceNotOnEveryRecomputation)
{
    TempDir dir;
    ModelPtr model = readModelText(dir, "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 5 5 5\nv 6 6 6\nf 1 2 3\n");
    ASSERT_TRUE(model);
    ViewSources sources = freshSources();
    testing::internal::CaptureStderr();
    viewPrepareModel(model.get(), &sources);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tarnVertexNormals(): 2 vertices w/o a triangle\n");
    testing::internal::CaptureStderr();
    sources.crease = 45;
    viewRecomputeNormals(model.get(), &sources);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // One normal for each corner of the single triangle; the two unused positions get none, and a
    // lone face has no fold to split.
    EXPECT_EQ(model->normalcount, 3u);
}

// Reads as the viewer does by default: the real-file mode, warnings collected.
static ModelPtr readRealFile(const TempDir& dir, const std::string& text)
{
    TarnReadOptions options = tarnDefaultReadOptions();
    options.warning = [](void*, const char*) {};
    char error[512] = "";
    TarnModel* model =
        tarnReadOBJWithOptions(dir.write("model.obj", text).c_str(), &options, error, sizeof error);
    // ASSERT_ macros only work in functions returning void, so this one records the failure and
    // callers assert on the pointer they get.
    EXPECT_NE(model, nullptr) << error;
    return ModelPtr(model);
}

TEST(Prepare, StartsWithTexturesOrColoursWhenTheFileHasThem)
{
    static const char* const FACE = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n";
    struct {
        const char* obj;
        const char* mtl;
        unsigned int mode;
    } cases[] = {
        {"mtllib m.mtl\nusemtl wood\nf 1/1 2/2 3/3\n", "newmtl wood\nmap_Kd wood.png\n",
         MODEL_SMOOTH | MODEL_MATERIAL | MODEL_TEXTURE},
        // Coordinates on one corner too few: the image has nothing to go by.
        {"mtllib m.mtl\nusemtl wood\nf 1/1 2/2 3\n", "newmtl wood\nmap_Kd wood.png\n",
         MODEL_SMOOTH | MODEL_MATERIAL},
        {"mtllib m.mtl\nusemtl red\nf 1/1 2/2 3/3\n", "newmtl red\nKd 1 0 0\n",
         MODEL_SMOOTH | MODEL_MATERIAL},
        // Only the faces of the image need coordinates.
        {"mtllib m.mtl\nusemtl wood\nf 1/1 2/2 3/3\nusemtl red\nf 1 2 3\n",
         "newmtl wood\nmap_Kd wood.png\nnewmtl red\nKd 1 0 0\n",
         MODEL_SMOOTH | MODEL_MATERIAL | MODEL_TEXTURE},
        {"v 1 1 0 1 0 0\nf 1 2 4\n", "", MODEL_SMOOTH | MODEL_COLOR},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // The library has to be in the folder before the model is read, since the mtllib line is
        // resolved during the read.
        dir.write("m.mtl", c.mtl);
        ModelPtr model = readRealFile(dir, std::string(FACE) + c.obj);
        ASSERT_TRUE(model);
        ViewSources sources = freshSources();
        EXPECT_EQ(viewPrepareModel(model.get(), &sources), c.mode) << c.obj;
        if (c.mode & MODEL_TEXTURE) {
            ASSERT_NE(model->texcoords, nullptr);
            // Coordinates count from 1, so these two floats are the spare entry ahead of the first
            // pair, and it must hold zeros.
            EXPECT_EQ(model->texcoords[0], 0.0f);
            EXPECT_EQ(model->texcoords[1], 0.0f);
        }
    }
}

// OpenGL refuses a shininess beyond 0 to 128 and keeps the one before.
TEST(Prepare, KeepsShininessWithinWhatOpenGLTakes)
{
    TempDir dir;
    dir.write("m.mtl", "newmtl a\nNs 2000\nnewmtl b\nNs 500\nnewmtl c\nNs -5\n");
    ModelPtr model = readRealFile(dir, "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    ASSERT_TRUE(model);
    ViewSources sources = freshSources();
    viewPrepareModel(model.get(), &sources);
    // The three materials of the library follow a default one at index 0.
    ASSERT_EQ(model->materialcount, 4u);
    // Ns runs to 1000 and is scaled to 128: 2000 would give 256 and is cut to 128, 500 gives 500 *
    // 128 / 1000 = 64, and -5 is raised to 0.
    EXPECT_EQ(model->materials[1].shininess, 128.0f);
    EXPECT_EQ(model->materials[2].shininess, 64.0f);
    EXPECT_EQ(model->materials[3].shininess, 0.0f);
}

TEST(Prepare, MaterialGroupsHoldEachMaterialsTrianglesInOrder)
{
    TempDir dir;
    dir.write("m.mtl", "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n");
    ModelPtr model = readRealFile(dir, "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                       "g one\nusemtl blue\nf 1 2 3\nusemtl red\nf 1 2 3\n"
                                       "g two\nf 1 2 3\nusemtl blue\nf 1 2 3\n");
    ASSERT_TRUE(model);
    ASSERT_EQ(model->materialcount, 3u); // default, red, blue
    TarnGroup* groups = viewMaterialGroups(model.get());
    ASSERT_NE(groups, nullptr);
    std::vector<std::vector<unsigned int>> got;
    for (unsigned int m = 0; m < model->materialcount; m++) {
        // Each batch sits at its material's own index, even when it is empty as the default's is
        // here.
        EXPECT_EQ(groups[m].material, m);
        got.emplace_back(groups[m].triangleidx, groups[m].triangleidx + groups[m].trianglecount);
    }
    // Triangles count from 0 in file order. The material carries over the "g two" line, so
    // triangle 2 is still red: red has 1 and 2, blue has 0 and 3.
    EXPECT_EQ(got, (std::vector<std::vector<unsigned int>>{{}, {1, 2}, {0, 3}}));
    viewFreeMaterialGroups(groups, model->materialcount);

    ModelPtr plain = readRealFile(dir, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    ASSERT_TRUE(plain);
    TarnGroup* none = viewMaterialGroups(plain.get());
    // A null result is right only for a model without materials, and freeing it must work too.
    EXPECT_EQ(none == nullptr, plain->materials == nullptr);
    viewFreeMaterialGroups(none, plain->materialcount);
}

// Memory running out gives no batches (the viewer then draws the model as
// it stands), never some of them, and leaves nothing behind.
TEST(Prepare, MaterialGroupsWithoutMemoryAreNone)
{
    if (!faults::allocationsCanFail())
        GTEST_SKIP() << "allocations can't be made to fail here";
    TempDir dir;
    dir.write("m.mtl", "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n");
    ModelPtr model = readRealFile(dir, "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                       "usemtl blue\nf 1 2 3\nusemtl red\nf 1 2 3\nf 1 2 3\n");
    ASSERT_TRUE(model);
    TarnGroup* groups = nullptr;
    long before = 0;
    auto call = [&] {
        // Counted anew on each attempt, so that the check compares with the blocks alive just
        // before this very call.
        before = faults::liveBlocks();
        groups = viewMaterialGroups(model.get());
    };
    auto check = [&] {
        // Null is a valid outcome of a failed allocation, but any batches returned must be
        // complete: red at index 1 with two triangles, blue at 2 with one.
        if (groups) {
            EXPECT_EQ(groups[1].trianglecount, 2u);
            EXPECT_EQ(groups[2].trianglecount, 1u);
        }
        viewFreeMaterialGroups(groups, model->materialcount);
        // After the release the count must be back where it began, whether the call succeeded or
        // gave up halfway.
        EXPECT_EQ(faults::liveBlocks(), before);
    };
    EXPECT_GT(faults::everyAllocationFailing(call, check), 3);
}
