// mode_test.cpp: which bits of a mode a model can serve, with the warning of each dropped bit.
#include "support.h"

#include <vector>

namespace {

// What the model lacks in a case.
enum Lack { NOTHING = 0, FACETS = 1, NORMALS = 2, TEXCOORDS = 4, MATERIALS = 8 };

// The lines of the seven checks, in their order.
const char* const drawingLines[] = {
    "tarnDraw() warning: flat render mode requested with no facet normals defined.\n",
    "tarnDraw() warning: smooth render mode requested with no normals defined.\n",
    "tarnDraw() warning: texture render mode requested with no texture coordinates defined.\n",
    "tarnDraw() warning: flat render mode requested and smooth render mode requested (using "
    "smooth).\n",
    "tarnDraw() warning: color render mode requested with no materials defined.\n",
    "tarnDraw() warning: material render mode requested with no materials defined.\n",
    "tarnDraw() warning: color and material render mode requested using only material mode.\n",
};
// Same order as drawingLines, so one check number picks the matching line for either use. The
// whole text is compared, including the final newline.
const char* const writingLines[] = {
    "tarnWriteOBJ() warning: flat normal output requested with no facet normals defined.\n",
    "tarnWriteOBJ() warning: smooth normal output requested with no normals defined.\n",
    "tarnWriteOBJ() warning: texture coordinate output requested with no texture coordinates "
    "defined.\n",
    "tarnWriteOBJ() warning: flat normal output requested and smooth normal output requested "
    "(using smooth).\n",
    "tarnWriteOBJ() warning: color output requested with no colors (materials) defined.\n",
    "tarnWriteOBJ() warning: material output requested with no materials defined.\n",
    "tarnWriteOBJ() warning: color and material output requested outputting only materials.\n",
};
// The bit each check drops.
const unsigned int checkBits[] = {MODEL_FLAT,  MODEL_SMOOTH,   MODEL_TEXTURE, MODEL_FLAT,
                                  MODEL_COLOR, MODEL_MATERIAL, MODEL_COLOR};

} // namespace

// One table for both uses: mode in, what the model lacks, mode out, and the
// checks that fire. The arrays decide, not the counts: a model that has an
// array keeps a count of 0, one that lacks it a count of 1.
TEST(ServableMode, DropsWhatTheModelCannotServeWithTheLineOfEachCheck)
{
    const unsigned int F = MODEL_FLAT, S = MODEL_SMOOTH, T = MODEL_TEXTURE, C = MODEL_COLOR,
                       M = MODEL_MATERIAL, W = MODEL_WIRE;
    // A later check sees the mode as the earlier ones left it. With C | M and no materials, check
    // 5 drops colour and check 6 drops material, so check 7, which needs both bits, does not fire.
    // With materials present only check 7 fires and M remains. Bits that no check covers, such as
    // W or 128u | 1024u, must come back unchanged.
    struct Case {
        unsigned int mode;
        // Any combination of Lack values, each of which leaves one array null.
        int lack;
        unsigned int served;
        std::vector<int> checks; // 1 to 7, in the order they fired
    } cases[] = {
        {F, FACETS, 0, {1}},
        {S, NORMALS, 0, {2}},
        {T, TEXCOORDS, 0, {3}},
        {F | S, NOTHING, S, {4}},
        {F | S, FACETS, S, {1}}, // check 4 sees the flat bit already gone
        {F | S, FACETS | NORMALS, 0, {1, 2}},
        {C, MATERIALS, 0, {5}},
        {M, MATERIALS, 0, {6}},
        {C | M, MATERIALS, 0, {5, 6}},
        {C | M, NOTHING, M, {7}},
        {W | F | S, NOTHING, W | S, {4}},
        {F | S | T | C | M | W, NOTHING, S | T | M | W, {4, 7}},
        {F | S | T | C | M | W, FACETS | NORMALS | TEXCOORDS | MATERIALS, W, {1, 2, 3, 5, 6}},
        {S | T, FACETS | MATERIALS, S | T, {}},
        {C, NOTHING, C, {}},
        {MODEL_NONE, FACETS | NORMALS | TEXCOORDS | MATERIALS, MODEL_NONE, {}},
        {128u | 1024u, NOTHING, 128u | 1024u, {}},
    };
    // One small array stands behind every pointer that has to be non-null. The model only borrows
    // it, so nothing is freed.
    float data[6] = {};
    TarnMaterial material = {};
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", lacking " + std::to_string(c.lack));
        // Cleared for each case, so no pointer or count carries over from the row before.
        TarnModel model = {};
        model.vertices = data;
        model.facetnorms = c.lack & FACETS ? nullptr : data;
        model.facetnormcount = c.lack & FACETS ? 1 : 0;
        model.normals = c.lack & NORMALS ? nullptr : data;
        model.normalcount = c.lack & NORMALS ? 1 : 0;
        model.texcoords = c.lack & TEXCOORDS ? nullptr : data;
        model.texcoordcount = c.lack & TEXCOORDS ? 1 : 0;
        model.materials = c.lack & MATERIALS ? nullptr : &material;
        model.materialcount = c.lack & MATERIALS ? 1 : 0;

        for (unsigned int use : {TARN_FOR_DRAWING, TARN_FOR_WRITING}) {
            SCOPED_TRACE(use == TARN_FOR_DRAWING ? "drawing" : "writing");
            const char* const* lines = use == TARN_FOR_DRAWING ? drawingLines : writingLines;
            TarnModeWarnings warnings;
            // Filled with ones so that the count starts out wrong: the function has to set it
            // itself, also to 0 when no check fires.
            memset(&warnings, 0xff, sizeof warnings);
            EXPECT_EQ(tarnServableMode(&model, c.mode, use, &warnings), c.served);
            // Has to stop the test on a mismatch, since the loop would otherwise read entries that
            // still hold the fill pattern as string pointers.
            ASSERT_EQ(warnings.count, c.checks.size());
            for (size_t i = 0; i < c.checks.size(); ++i) {
                // Checks are numbered from 1 and the arrays from 0: check 4 takes checkBits[3],
                // which is MODEL_FLAT. Comparing by position also fixes the order in which the
                // warnings are listed.
                EXPECT_EQ(warnings.bits[i], checkBits[c.checks[i] - 1]) << "warning " << i;
                EXPECT_STREQ(warnings.lines[i], lines[c.checks[i] - 1]) << "warning " << i;
            }
            // The warnings are optional, and leaving them out must not change the mode returned.
            EXPECT_EQ(tarnServableMode(&model, c.mode, use, nullptr), c.served);
        }
    }
}

// The eighth check, for drawing only: the writers ignore the bit.
TEST(ServableMode, DropsVertexColoursWithoutColorsForDrawingOnly)
{
    float data[6] = {};
    TarnModel model = {};
    model.vertices = data;
    // Normals are present so that MODEL_SMOOTH is always served and only the vertex colour bit can
    // be dropped.
    model.normals = data;
    const unsigned int mode = MODEL_VERTEXCOLOR | MODEL_SMOOTH;
    // The cast gives both list elements the type float*; a bare nullptr beside data would keep the
    // list's type from being deduced.
    for (float* colors : {static_cast<float*>(nullptr), data})
        for (unsigned int use : {TARN_FOR_DRAWING, TARN_FOR_WRITING}) {
            SCOPED_TRACE(std::string(colors ? "colours, " : "none, ") +
                         (use == TARN_FOR_DRAWING ? "drawing" : "writing"));
            model.colors = colors;
            // True in one of the four combinations. In the other three the mode must come back
            // whole with a warning count of 0.
            bool dropped = !colors && use == TARN_FOR_DRAWING;
            TarnModeWarnings warnings;
            EXPECT_EQ(tarnServableMode(&model, mode, use, &warnings),
                      dropped ? MODEL_SMOOTH : mode);
            ASSERT_EQ(warnings.count, dropped ? 1u : 0u);
            if (dropped) {
                EXPECT_EQ(warnings.bits[0], MODEL_VERTEXCOLOR);
                EXPECT_STREQ(warnings.lines[0], "tarnDraw() warning: vertex color render mode "
                                                "requested with no vertex colors defined.\n");
            }
        }
}

// Each call runs in a child process that must die with the given text on stderr. The patterns
// match the end of the asserted expression, so renaming the parameter or rewording the condition
// means changing them too.
TEST(ServableModeDeathTest, AssertsAModelAndAUse)
{
    float data[3] = {};
    TarnModel model = {};
    model.vertices = data;
    EXPECT_DEATH(tarnServableMode(nullptr, MODEL_NONE, TARN_FOR_DRAWING, nullptr),
                 "`model' failed");
    // The model is valid here, so only the use, 2, can set off the assertion.
    EXPECT_DEATH(tarnServableMode(&model, MODEL_NONE, 2, nullptr), "TARN_FOR_WRITING' failed");
}
