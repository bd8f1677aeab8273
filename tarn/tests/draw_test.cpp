// draw_test.cpp: the calls tarnDraw and tarnMakeList issue, recorded.
#include "glrecord.h"
#include "support.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

// Face corners mix their indices so that a mixed-up lookup shows in the recorded calls: 4/2/2 must
// give position (0, 0, 1) with texture coordinate (0.3, 0.4) and normal (0, 1, 0). All faces
// follow a g line, which leaves the "default" group empty.
const char* const OBJ = "mtllib m.mtl\n"
                        "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n"
                        "vt 0.1 0.2\nvt 0.3 0.4\nvt 0.5 0.6\n"
                        "vn 0 0 1\nvn 0 1 0\nvn 1 0 0\n"
                        "g red\nusemtl red\nf 1/1/1 2/2/2 3/3/3\n"
                        "g blue\nusemtl blue\nf 1/1/1 3/3/3 4/2/2\nf 2/1/3 3/2/2 4/3/1\n";
// The two materials differ in all their values, so a recorded call tells which one was set. Ns 250
// is expected as shininess 32 and Ns 500 as 64, that is 0.128 times the value in the file.
const char* const MTL = "newmtl red\nKa 0.1 0 0\nKd 1 0 0\nKs 0.5 0.5 0.5\nNs 500\n"
                        "newmtl blue\nKa 0 0 0.1\nKd 0 0 1\nKs 0.25 0.25 0.25\nNs 250\n";

// The fixture with facet normals as tarnFaceNormals would leave them.
struct Fixture {
    TempDir dir;
    ModelPtr model;
    Fixture()
    {
        // The material file has to exist before the model is read, because the OBJ text names it
        // in its mtllib line.
        dir.write("m.mtl", MTL);
        model = readModelText(dir, OBJ);
        TarnModel* m = model.get();
        m->facetnormcount = 3;
        // Facet normals are counted from 1, so three of them need four slots and slot 0 stays
        // unused. The zeroed memory also supplies the y and z values that the loop doesn't set.
        m->facetnorms = static_cast<float*>(calloc(3 * 4, sizeof(float)));
        for (unsigned i = 0; i < 3; ++i) {
            // Each triangle gets a normal of its own to be recognised by: triangle 0 has index 1
            // and (10, 0, 0), triangle 1 has index 2 and (11, 0, 0), triangle 2 has index 3 and
            // (12, 0, 0).
            m->facetnorms[3 * (i + 1) + 0] = 10.0f + i;
            m->triangles[i].facetnormidx = i + 1;
        }
    }
};

// What the model lacks in a case: its arrays are taken away for the call.
enum Lack { NOTHING = 0, FACETS = 1, NORMALS = 2, TEXCOORDS = 4, MATERIALS = 8 };

// What one tarnDraw call left behind: its text on stdout and its GL calls in order. Tests compare
// the two separately, since a warning can differ while the drawing stays the same.
struct Drawn {
    std::string printed;
    Texts calls;
};

// Runs tarnDraw once with the arrays named in lack set to null, then puts them back, so one model
// can serve many cases. Only the pointers change: the counts keep their values, so the expected
// warnings have to come from the missing arrays themselves.
Drawn draw(TarnModel* model, unsigned mode, int lack = NOTHING)
{
    float* facetnorms = model->facetnorms;
    float* normals = model->normals;
    float* texcoords = model->texcoords;
    TarnMaterial* materials = model->materials;
    if (lack & FACETS)
        model->facetnorms = nullptr;
    if (lack & NORMALS)
        model->normals = nullptr;
    if (lack & TEXCOORDS)
        model->texcoords = nullptr;
    if (lack & MATERIALS)
        model->materials = nullptr;
    // The recorder accumulates calls, so it is emptied first. Otherwise the texts would begin with
    // those of an earlier draw.
    glrecord::reset();
    testing::internal::CaptureStdout();
    tarnDraw(model, mode);
    // Fetching the captured text also ends the capture, which has to happen before the next draw
    // starts another one. Braces evaluate their initialisers from left to right, so the capture
    // ends before the calls are collected.
    Drawn drawn{testing::internal::GetCapturedStdout(), glrecord::texts()};
    // All four pointers go back whether or not they were taken away. Left null, the arrays would
    // be missing from the next draw and lost to the model that holds them.
    model->facetnorms = facetnorms;
    model->normals = normals;
    model->texcoords = texcoords;
    model->materials = materials;
    return drawn;
}

// The expected lines are whole, with their newlines, so a case with several warnings can join them
// with + and thereby check their order too.
const std::string FLAT_LINE =
    "tarnDraw() warning: flat render mode requested with no facet normals defined.\n";
const std::string SMOOTH_LINE =
    "tarnDraw() warning: smooth render mode requested with no normals defined.\n";
const std::string TEXTURE_LINE =
    "tarnDraw() warning: texture render mode requested with no texture coordinates defined.\n";
const std::string BOTH_NORMALS_LINE = "tarnDraw() warning: flat render mode requested and smooth "
                                      "render mode requested (using smooth).\n";
const std::string COLOR_LINE =
    "tarnDraw() warning: color render mode requested with no materials defined.\n";
const std::string MATERIAL_LINE =
    "tarnDraw() warning: material render mode requested with no materials defined.\n";
const std::string BOTH_COLOURS_LINE =
    "tarnDraw() warning: color and material render mode requested using only material mode.\n";

// The mode checks: what a mode asks of a model that lacks some data, the
// lines printed, and the mode that is drawn, which must draw exactly what
// that mode draws on the complete model.
TEST(TarnDraw, ModeChecksPrintTheirLinesInOrderAndDropTheirBits)
{
    // One row: the mode asked for, the arrays taken away, the exact text expected, and a mode that
    // should issue the same calls on the complete model without any warning.
    struct Case {
        unsigned mode;
        int lack;
        std::string printed;
        unsigned drawn;
    };
    // Missing data is dealt with before conflicts: flat with smooth and no facet normals prints
    // just the flat line, because by then smooth has no rival left. For colour with material,
    // material wins. The 63 row asks for five modes that can't be met plus wire, and wire alone
    // survives. The bits 128 and 256 change nothing and print nothing.
    const Case cases[] = {
        {MODEL_FLAT, FACETS, FLAT_LINE, MODEL_NONE},
        {MODEL_SMOOTH, NORMALS, SMOOTH_LINE, MODEL_NONE},
        {MODEL_TEXTURE, TEXCOORDS, TEXTURE_LINE, MODEL_NONE},
        {MODEL_FLAT | MODEL_SMOOTH, NOTHING, BOTH_NORMALS_LINE, MODEL_SMOOTH},
        {MODEL_FLAT | MODEL_SMOOTH, FACETS, FLAT_LINE, MODEL_SMOOTH},
        {MODEL_FLAT | MODEL_SMOOTH, FACETS | NORMALS, FLAT_LINE + SMOOTH_LINE, MODEL_NONE},
        {MODEL_COLOR, MATERIALS, COLOR_LINE, MODEL_NONE},
        {MODEL_MATERIAL, MATERIALS, MATERIAL_LINE, MODEL_NONE},
        {MODEL_COLOR | MODEL_MATERIAL, MATERIALS, COLOR_LINE + MATERIAL_LINE, MODEL_NONE},
        {MODEL_COLOR | MODEL_MATERIAL, NOTHING, BOTH_COLOURS_LINE, MODEL_MATERIAL},
        {MODEL_WIRE | MODEL_FLAT | MODEL_SMOOTH, NOTHING, BOTH_NORMALS_LINE,
         MODEL_WIRE | MODEL_SMOOTH},
        {63, FACETS | NORMALS | TEXCOORDS | MATERIALS,
         FLAT_LINE + SMOOTH_LINE + TEXTURE_LINE + COLOR_LINE + MATERIAL_LINE, MODEL_WIRE},
        {MODEL_SMOOTH | MODEL_TEXTURE, FACETS | MATERIALS, "", MODEL_SMOOTH | MODEL_TEXTURE},
        {128 | 256 | MODEL_NONE, NOTHING, "", MODEL_NONE},
        {MODEL_WIRE, FACETS | NORMALS | TEXCOORDS | MATERIALS, "", MODEL_WIRE},
    };
    Fixture f;
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", lacking " + std::to_string(c.lack));
        Drawn got = draw(f.model.get(), c.mode, c.lack);
        // The expected calls come from a second draw instead of a written list, so this test
        // checks which mode is chosen; the tests with exact sequences check what a mode issues.
        Drawn want = draw(f.model.get(), c.drawn);
        EXPECT_EQ(got.printed, c.printed);
        // Guards the table itself: a reference mode that set off a warning would have been altered
        // as well, and the comparison would prove little.
        EXPECT_EQ(want.printed, "");
        EXPECT_EQ(got.calls, want.calls);
    }
}

TEST(TarnDraw, WarningsComeAgainOnEveryCall)
{
    Fixture f;
    // A warning remembered as already given would pass the first round and fail the second.
    for (int call = 0; call < 2; ++call)
        EXPECT_EQ(draw(f.model.get(), MODEL_SMOOTH, NORMALS).printed, SMOOTH_LINE);
}

// Exact sequences on the fixture: groups newest first (blue, red, then the
// empty "default"), each with its own material.
TEST(TarnDraw, FilledDrawingIsOnePrimitivePerGroup)
{
    Fixture f;
    // Blue's two triangles share one glBegin/glEnd pair, red's single triangle has the next, and
    // the empty group still issues a pair with nothing inside.
    EXPECT_EQ(draw(f.model.get(), MODEL_NONE).calls,
              (Texts{"glBegin(GL_TRIANGLES)", "glVertex3fv(0, 0, 0)", "glVertex3fv(0, 1, 0)",
                     "glVertex3fv(0, 0, 1)", "glVertex3fv(1, 0, 0)", "glVertex3fv(0, 1, 0)",
                     "glVertex3fv(0, 0, 1)", "glEnd()", "glBegin(GL_TRIANGLES)",
                     "glVertex3fv(0, 0, 0)", "glVertex3fv(1, 0, 0)", "glVertex3fv(0, 1, 0)",
                     "glEnd()", "glBegin(GL_TRIANGLES)", "glEnd()"}));
}

TEST(TarnDraw, SmoothMaterialSetsEachGroupsMaterialThenNormalsAndCorners)
{
    Fixture f;
    // Floats are recorded with nine significant digits, enough to tell any two of them apart, so
    // 0.1 appears as 0.100000001. The colours gain a fourth component of 1.
    const Texts blue = {"glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, 0, 0, 0.100000001, 1)",
                        "glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, 0, 0, 1, 1)",
                        "glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, 0.25, 0.25, 0.25, 1)",
                        "glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 32)"};
    Texts calls = draw(f.model.get(), MODEL_SMOOTH | MODEL_MATERIAL).calls;
    // The slices below reach index 17: one colour tracking call, four material calls, one glBegin,
    // and six corners of two calls each make 18.
    ASSERT_GE(calls.size(), 18u);
    EXPECT_EQ(calls[0], "glDisable(GL_COLOR_MATERIAL)");
    EXPECT_EQ(Texts(calls.begin() + 1, calls.begin() + 5), blue);
    EXPECT_EQ(Texts(calls.begin() + 5, calls.begin() + 18),
              (Texts{"glBegin(GL_TRIANGLES)", "glNormal3fv(0, 0, 1)", "glVertex3fv(0, 0, 0)",
                     "glNormal3fv(1, 0, 0)", "glVertex3fv(0, 1, 0)", "glNormal3fv(0, 1, 0)",
                     "glVertex3fv(0, 0, 1)", "glNormal3fv(1, 0, 0)", "glVertex3fv(1, 0, 0)",
                     "glNormal3fv(0, 1, 0)", "glVertex3fv(0, 1, 0)", "glNormal3fv(0, 0, 1)",
                     "glVertex3fv(0, 0, 1)"}));
    // red, then "default", which has the built-in material
    EXPECT_EQ(calls[19], "glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, 0.100000001, 0, 0, 1)");
    // Index 18 is blue's glEnd, so red's four material calls take 19 to 22, with shininess the
    // last of them.
    EXPECT_EQ(calls[22], "glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 64)");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "glBegin(GL_TRIANGLES)"), 3);
}

TEST(TarnDraw, ColourModeSetsEachGroupsDiffuseColour)
{
    Fixture f;
    Texts calls = draw(f.model.get(), MODEL_COLOR | MODEL_WIRE).calls;
    Texts colours;
    // Finding the name at position 0 is a prefix test, which keeps the colour calls whatever their
    // values. Three are expected, one for each group and not for each triangle, although blue has
    // two triangles and wire mode draws them separately.
    for (const std::string& call : calls)
        if (call.rfind("glColor3fv", 0) == 0)
            colours.push_back(call);
    EXPECT_EQ(calls[0], "glEnable(GL_COLOR_MATERIAL)");
    EXPECT_EQ(calls[1], "glColor3fv(0, 0, 1)");
    ASSERT_EQ(colours.size(), 3u);
    EXPECT_EQ(colours[1], "glColor3fv(1, 0, 0)");
}

// Each corner's colour comes before its normal, and wins over the
// material's ambient and diffuse colour, which colour tracking overrides.
TEST(TarnDraw, VertexColourModeColoursEachCorner)
{
    Fixture f;
    // The fixture has no vertex colours yet, so this first draw covers the fallback: one warning,
    // then the same calls as with the vertex colour bit left out.
    Drawn none = draw(f.model.get(), MODEL_VERTEXCOLOR | MODEL_SMOOTH);
    EXPECT_EQ(none.printed, "tarnDraw() warning: vertex color render mode requested with no "
                            "vertex colors defined.\n");
    EXPECT_EQ(none.calls, draw(f.model.get(), MODEL_SMOOTH).calls);

    // Vertex colours are counted from 1 like the positions, so four vertices need five slots of
    // three floats.
    f.model->colors = static_cast<float*>(calloc(3 * 5, sizeof(float)));
    // Red rises by 0.25 with each vertex, so a colour names its vertex: 0.25 is vertex 1 and 0.75
    // is vertex 3, the first two corners of blue's first triangle.
    for (unsigned i = 1; i <= 4; ++i)
        f.model->colors[3 * i] = 0.25f * float(i);
    Drawn smooth = draw(f.model.get(), MODEL_VERTEXCOLOR | MODEL_SMOOTH);
    EXPECT_EQ(smooth.printed, "");
    EXPECT_EQ(Texts(smooth.calls.begin(), smooth.calls.begin() + 8),
              (Texts{"glEnable(GL_COLOR_MATERIAL)", "glBegin(GL_TRIANGLES)",
                     "glColor3fv(0.25, 0, 0)", "glNormal3fv(0, 0, 1)", "glVertex3fv(0, 0, 0)",
                     "glColor3fv(0.75, 0, 0)", "glNormal3fv(1, 0, 0)", "glVertex3fv(0, 1, 0)"}));
    // Three triangles of three corners make nine. A further colour set for a group would raise the
    // count.
    EXPECT_EQ(
        std::count_if(smooth.calls.begin(), smooth.calls.end(),
                      [](const std::string& call) { return call.rfind("glColor3fv", 0) == 0; }),
        9);

    Texts lit = draw(f.model.get(), MODEL_VERTEXCOLOR | MODEL_MATERIAL).calls;
    EXPECT_EQ(lit[0], "glEnable(GL_COLOR_MATERIAL)");
    // Material mode by itself turns colour tracking off. Here it has to stay on, or the corner
    // colours would have no effect on lit surfaces.
    EXPECT_EQ(std::count(lit.begin(), lit.end(), "glDisable(GL_COLOR_MATERIAL)"), 0);
    EXPECT_EQ(lit[5], "glBegin(GL_TRIANGLES)");
    EXPECT_EQ(lit[6], "glColor3fv(0.25, 0, 0)");
}

TEST(TarnDraw, WireDrawingClosesEveryTriangleOnItself)
{
    Fixture f;
    // The scene's mode: nothing but positions, one loop per triangle; the
    // empty "default" group issues nothing.
    Drawn wire = draw(f.model.get(), MODEL_WIRE);
    EXPECT_EQ(wire.printed, "");
    // GL joins all vertices between glBegin and glEnd into a single loop, so triangles sharing a
    // pair would be linked to each other. Hence each one has its own pair.
    EXPECT_EQ(
        wire.calls,
        (Texts{"glBegin(GL_LINE_LOOP)", "glVertex3fv(0, 0, 0)", "glVertex3fv(0, 1, 0)",
               "glVertex3fv(0, 0, 1)", "glEnd()", "glBegin(GL_LINE_LOOP)", "glVertex3fv(1, 0, 0)",
               "glVertex3fv(0, 1, 0)", "glVertex3fv(0, 0, 1)", "glEnd()", "glBegin(GL_LINE_LOOP)",
               "glVertex3fv(0, 0, 0)", "glVertex3fv(1, 0, 0)", "glVertex3fv(0, 1, 0)", "glEnd()"}));

    // The facet normal goes inside the loop, before the first corner, and
    // texture coordinates before each corner.
    Texts flat = draw(f.model.get(), MODEL_WIRE | MODEL_FLAT | MODEL_TEXTURE).calls;
    // Nine calls make up one loop: begin, normal, three corners of two calls each, and end. Blue's
    // first triangle is the model's second, so its facet normal is 10 + 1 = 11.
    EXPECT_EQ(
        Texts(flat.begin(), flat.begin() + 9),
        (Texts{"glBegin(GL_LINE_LOOP)", "glNormal3fv(11, 0, 0)",
               "glTexCoord2fv(0.100000001, 0.200000003)", "glVertex3fv(0, 0, 0)",
               "glTexCoord2fv(0.5, 0.600000024)", "glVertex3fv(0, 1, 0)",
               "glTexCoord2fv(0.300000012, 0.400000006)", "glVertex3fv(0, 0, 1)", "glEnd()"}));
}

TEST(TarnDraw, ModelWithoutGroupsOnlySetsColourTracking)
{
    Fixture f;
    // The list is kept aside and put back at the end, so that the model gets its groups back
    // before it is destroyed.
    TarnGroup* groups = f.model->groups;
    f.model->groups = nullptr;
    EXPECT_EQ(draw(f.model.get(), MODEL_COLOR).calls, Texts{"glEnable(GL_COLOR_MATERIAL)"});
    EXPECT_EQ(draw(f.model.get(), MODEL_MATERIAL).calls, Texts{"glDisable(GL_COLOR_MATERIAL)"});
    // With neither colour nor material asked for, the colour tracking state is left as the caller
    // had it, so no call is issued at all.
    EXPECT_EQ(draw(f.model.get(), MODEL_NONE).calls, Texts{});
    f.model->groups = groups;
}

TEST(TarnMakeList, CompilesWhatTarnDrawIssuesAndWarnsOnce)
{
    Fixture f;
    // The reference is recorded first, because draw empties the recorder and would wipe out the
    // list calls checked below.
    Drawn direct = draw(f.model.get(), MODEL_SMOOTH | MODEL_COLOR | MODEL_MATERIAL);

    glrecord::reset();
    testing::internal::CaptureStdout();
    unsigned first = tarnMakeList(f.model.get(), MODEL_SMOOTH | MODEL_COLOR | MODEL_MATERIAL);
    unsigned second = tarnMakeList(f.model.get(), MODEL_WIRE);
    std::string printed = testing::internal::GetCapturedStdout();

    // The conflicting mode warns once for the list it builds, and the wire list adds nothing, so a
    // single line covers both calls.
    EXPECT_EQ(printed, BOTH_COLOURS_LINE);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    const std::vector<glrecord::Call>& calls = glrecord::calls();
    ASSERT_GT(calls.size(), direct.calls.size() + 3);
    EXPECT_EQ(calls[0].text, "glGenLists(1)");
    EXPECT_EQ(calls[1].text, "glNewList(1, GL_COMPILE)");
    // glGenLists and glNewList come before the drawing, so drawing call i - 2 is found at index i,
    // and end is the index of the glEndList that closes the first list.
    size_t end = 2 + direct.calls.size();
    for (size_t i = 2; i < end; ++i) {
        EXPECT_EQ(calls[i].text, direct.calls[i - 2]);
        // The text alone can't show where a call went. The recorded list name proves that each
        // drawing call was made while list 1 was open.
        EXPECT_EQ(calls[i].list, 1u);
    }
    EXPECT_EQ(calls[end].text, "glEndList()");
    EXPECT_EQ(calls[end + 1].text, "glGenLists(1)");
    EXPECT_EQ(calls[end + 2].text, "glNewList(2, GL_COMPILE)");
    EXPECT_EQ(calls.back().text, "glEndList()");
}

// Without a list name there is nothing to compile into: drawing then would
// go into the current frame.
TEST(TarnMakeList, WithoutAListNameReturnsZeroAndDrawsNothing)
{
    Fixture f;
    glrecord::reset();
    // Makes glGenLists fail; GL reports that by returning the name 0.
    glrecord::refuseLists();
    testing::internal::CaptureStdout();
    unsigned list = tarnMakeList(f.model.get(), MODEL_SMOOTH | MODEL_COLOR | MODEL_MATERIAL);
    // This mode would warn if it were drawn, so the empty output shows that the mode checks
    // weren't reached either.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(list, 0u);
    EXPECT_EQ(glrecord::texts(), Texts{"glGenLists(1)"});
}

// A box whose one group changes material halfway (a Cornell box's walls).
Texts drawBox(bool strict, unsigned mode)
{
    TempDir dir;
    dir.write("box.mtl", "newmtl red\nKd 1 0 0\nnewmtl white\nKd 1 1 1\n");
    std::string path = dir.write("box.obj", "mtllib box.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                            "g box\nusemtl red\nf 1 2 3\nusemtl white\nf 3 2 1\n");
    TarnReadOptions options = tarnDefaultReadOptions();
    options.strict = strict;
    ModelPtr model(tarnReadOBJWithOptions(path.c_str(), &options, nullptr, 0));
    // ASSERT_TRUE can't be used here, since it returns without a value and this function returns
    // one. The failure is recorded and an empty list handed back, which keeps a null model away
    // from draw.
    EXPECT_TRUE(model);
    if (!model)
        return {};
    return draw(model.get(), mode).calls;
}

TEST(TarnDraw, FollowsEachTrianglesMaterialWithinAGroup)
{
    // The box's two faces use the same corners in opposite order, so the position calls alone tell
    // which of them was drawn.
    const Texts triangle = {"glVertex3fv(0, 0, 0)", "glVertex3fv(1, 0, 0)", "glVertex3fv(0, 1, 0)"};
    const Texts back = {"glVertex3fv(0, 1, 0)", "glVertex3fv(1, 0, 0)", "glVertex3fv(0, 0, 0)"};
    Texts real = {"glEnable(GL_COLOR_MATERIAL)", "glColor3fv(1, 0, 0)", "glBegin(GL_TRIANGLES)"};
    real.insert(real.end(), triangle.begin(), triangle.end());
    // The colour changes between the two triangles without closing the primitive, which GL allows
    // for glColor. Both triangles therefore stay within one glBegin/glEnd pair.
    real.push_back("glColor3fv(1, 1, 1)");
    real.insert(real.end(), back.begin(), back.end());
    // After the box comes the empty "default" group, which still sets its built-in diffuse colour
    // of 0.8 and issues an empty pair. Both readings end this way.
    Texts tail = {"glEnd()", "glColor3fv(0.800000012, 0.800000012, 0.800000012)",
                  "glBegin(GL_TRIANGLES)", "glEnd()"};
    real.insert(real.end(), tail.begin(), tail.end());
    EXPECT_EQ(drawBox(false, MODEL_COLOR), real);

    // The strict reading gives the group its last material: one colour, as
    // drawing always did.
    Texts strict = {"glEnable(GL_COLOR_MATERIAL)", "glColor3fv(1, 1, 1)", "glBegin(GL_TRIANGLES)"};
    strict.insert(strict.end(), triangle.begin(), triangle.end());
    strict.insert(strict.end(), back.begin(), back.end());
    strict.insert(strict.end(), tail.begin(), tail.end());
    EXPECT_EQ(drawBox(true, MODEL_COLOR), strict);

    // Under MODEL_MATERIAL the four material calls come between the loops.
    Texts wire = drawBox(false, MODEL_MATERIAL | MODEL_WIRE);
    // Index 14 is the highest one read. Tracking is at 0, red's material at 1 to 4, its loop at 5
    // to 9, white's material at 10 to 13, and the second loop starts at 14.
    ASSERT_GE(wire.size(), 15u);
    EXPECT_EQ(wire[6], "glVertex3fv(0, 0, 0)");
    EXPECT_EQ(wire[7], "glVertex3fv(1, 0, 0)");
    // The material file gives no Ka, so the ambient colour is the 0.2 that a material starts with.
    EXPECT_EQ(wire[10], "glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, 0.200000003, 0.200000003, "
                        "0.200000003, 1)");
    EXPECT_EQ(wire[11], "glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, 1, 1, 1, 1)");
    EXPECT_EQ(wire[14], "glBegin(GL_LINE_LOOP)");
}

// Built by hand, a model sets its groups' materials and leaves the
// triangles' own at 0: each group is drawn in its own, as a read model is.
TEST(TarnDraw, HandBuiltModelDrawsEachGroupInItsMaterial)
{
    Fixture f;
    // Each group of the fixture keeps to one material, and such a model is read without an array
    // of materials by triangle. The first draw in each round relies on this null.
    ASSERT_EQ(f.model->trianglematerials, nullptr);
    for (unsigned mode : {MODEL_COLOR, MODEL_SMOOTH | MODEL_MATERIAL, MODEL_COLOR | MODEL_WIRE}) {
        Texts read = draw(f.model.get(), mode).calls;
        // Zeroed memory is the case under test: every triangle carries material 0, which has to
        // give way to the material of its group.
        f.model->trianglematerials =
            static_cast<unsigned int*>(calloc(f.model->trianglecount, sizeof(unsigned int)));
        Texts calls = draw(f.model.get(), mode).calls;
        // The array is released and the pointer cleared within each round, so the next baseline is
        // again drawn without it.
        free(f.model->trianglematerials);
        f.model->trianglematerials = nullptr;
        EXPECT_EQ(calls, read) << mode;
        // Equality alone would also hold if both draws used the same wrong material. Blue's colour
        // at the start rules that out for one mode.
        if (mode == MODEL_COLOR) {
            EXPECT_EQ(Texts(calls.begin(), calls.begin() + 3),
                      (Texts{"glEnable(GL_COLOR_MATERIAL)", "glColor3fv(0, 0, 1)",
                             "glBegin(GL_TRIANGLES)"}));
        }
    }
}

// Polylines and points come after the triangles as strips and points, unlit,
// in their materials' colours, in every mode; the strict reading has none.
TEST(TarnDraw, PolylinesAndPointsFollowTheTrianglesInTheirColours)
{
    TempDir dir;
    dir.write("w.mtl", "newmtl red\nKd 1 0 0\nnewmtl green\nKd 0 1 0\n");
    // The g line puts the red triangle and polyline in one group and the green elements in
    // another. In the green group the points come before the polyline, unlike the order in which
    // they are drawn.
    std::string path = dir.write("w.obj", "mtllib w.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                          "usemtl red\nf 1 2 3\nl 1 2 3\ng dots\n"
                                          "usemtl green\np 3 1\nl 2 1\n");
    // Lighting and texturing are queried before they are switched off, since afterwards the answer
    // would no longer tell the caller's state. Green is set once for both its strip and its
    // points, because the material doesn't change between them.
    const Texts elements = {"glIsEnabled(GL_LIGHTING)",
                            "glIsEnabled(GL_TEXTURE_2D)",
                            "glDisable(GL_LIGHTING)",
                            "glDisable(GL_TEXTURE_2D)",
                            "glColor3fv(1, 0, 0)",
                            "glBegin(GL_LINE_STRIP)",
                            "glVertex3fv(0, 0, 0)",
                            "glVertex3fv(1, 0, 0)",
                            "glVertex3fv(0, 1, 0)",
                            "glEnd()",
                            "glColor3fv(0, 1, 0)",
                            "glBegin(GL_LINE_STRIP)",
                            "glVertex3fv(1, 0, 0)",
                            "glVertex3fv(0, 0, 0)",
                            "glEnd()",
                            "glBegin(GL_POINTS)",
                            "glVertex3fv(0, 1, 0)",
                            "glVertex3fv(0, 0, 0)",
                            "glEnd()"};
    ModelPtr model(tarnReadOBJWithOptions(path.c_str(), nullptr, nullptr, 0));
    ASSERT_TRUE(model);
    for (unsigned mode : {MODEL_NONE, MODEL_COLOR, MODEL_MATERIAL | MODEL_WIRE}) {
        Texts calls = draw(model.get(), mode).calls;
        ASSERT_GE(calls.size(), elements.size());
        // The comparison counts back from the end, because the triangle calls ahead of this block
        // differ in number from mode to mode. The size check before it keeps the iterator inside
        // the list.
        EXPECT_EQ(Texts(calls.end() - long(elements.size()), calls.end()), elements) << mode;
        // One query for the whole draw shows that the lines and points of both groups are drawn in
        // a single block after all triangles, not group by group.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "glIsEnabled(GL_LIGHTING)"), 1);
    }
    TarnReadOptions strict = tarnDefaultReadOptions();
    strict.strict = 1;
    ModelPtr old(tarnReadOBJWithOptions(path.c_str(), &strict, nullptr, 0));
    ASSERT_TRUE(old);
    Texts calls = draw(old.get(), MODEL_COLOR).calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "glIsEnabled(GL_LIGHTING)"), 0);
}

TEST(TarnDrawDeathTest, AssertsAModelWithPositions)
{
    // A death test runs the call in a child process and matches its error output, so the abort
    // doesn't end the test run. The model has to be checked before its positions, or this call
    // would crash without the expected message.
    EXPECT_DEATH(tarnDraw(nullptr, MODEL_NONE), "`model' failed");
    // With every byte zero the model pointer is valid but its positions are null, so the first
    // check passes and the second one has to stop the call.
    TarnModel bare;
    memset(&bare, 0, sizeof bare);
    EXPECT_DEATH(tarnDraw(&bare, MODEL_NONE), "`model->vertices' failed");
}

} // namespace
