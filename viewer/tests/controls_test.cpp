// controls_test.cpp: the viewer's key table, mode switching and texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "../controls.h"

// key table
TEST(Keys, ModeKeysSwitchTheirBits)
{
    const unsigned int SMOOTH = MODEL_SMOOTH, FLAT = MODEL_FLAT, WIRE = MODEL_WIRE,
                       COLOR = MODEL_COLOR, MATERIAL = MODEL_MATERIAL, TEXTURE = MODEL_TEXTURE;
    // Each row is one key press: the whole mode is compared, so bits the key has no say over must
    // come through unchanged, as TEXTURE does when 's' replaces FLAT with SMOOTH.
    struct {
        unsigned int before;
        unsigned char key;
        unsigned int after;
    } cases[] = {
        {SMOOTH, 'f', FLAT},                      // flat and smooth exclude each other
        {FLAT | TEXTURE, 's', SMOOTH | TEXTURE},  //
        {FLAT, 'f', MODEL_NONE},                  // a second press switches the bit off
        {SMOOTH | MATERIAL, 'c', SMOOTH | COLOR}, // colour and material exclude each other
        {SMOOTH | COLOR, 'm', SMOOTH | MATERIAL}, //
        {SMOOTH | MATERIAL, 'm', SMOOTH},         //
        {SMOOTH | MATERIAL, 'w', SMOOTH | MATERIAL | WIRE}, // wire and texture stand alone
        {SMOOTH | WIRE, 'w', SMOOTH},                       //
        {FLAT | COLOR, 't', FLAT | COLOR | TEXTURE},        //
    };
    for (const auto& c : cases) {
        const ViewKey* key = viewFindKey(c.key);
        // These two checks are fatal because the code after them dereferences the entry and
        // toggles its mode bit; a failure ends the test, leaving the later rows untried.
        ASSERT_NE(key, nullptr) << c.key;
        ASSERT_EQ(key->action, ACTION_MODE) << c.key;
        EXPECT_EQ(viewToggle(c.before, key), c.after) << c.key << " from " << c.before;
    }
}

TEST(Keys, EveryKeyIsBoundOnceAndEveryActionIsInTheHelp)
{
    std::set<unsigned char> keys;
    for (size_t i = 0; i < viewKeyCount; i++) {
        const ViewKey& key = viewKeys[i];
        // insert() reports false in second when the key is already in the set, which is how a
        // duplicate binding shows up.
        EXPECT_TRUE(keys.insert(key.key).second) << "key bound twice: " << key.key;
        // Help is matched by action and bit, not by key, so a second key for the same thing may go
        // without a label. The bit has to match too: the mode keys share ACTION_MODE, and without
        // it the label of one would count for them all.
        bool helped = false;
        for (size_t j = 0; j < viewKeyCount; j++)
            helped |=
                viewKeys[j].label && viewKeys[j].action == key.action && viewKeys[j].bit == key.bit;
        EXPECT_TRUE(helped) << "no help for the action of " << key.key;
    }
    EXPECT_EQ(viewFindKey('x'), nullptr);
    EXPECT_EQ(viewFindKey('F'), nullptr); // keys match case
}

// The viewer asks for one kind of normals and one kind of colour at a time,
// and prints tarnDraw's warnings once, when the mode changes.
TEST(Keys, ServableModeDropsWhatTheModelLacksWithTarnDrawsWarnings)
{
    // One array stands in for positions, normals and texture coordinates, since the rows differ
    // only in which pointers are null; the counts all stay 0.
    float data[6] = {};
    TarnMaterial material = {};
    const unsigned int WANTED = MODEL_SMOOTH | MODEL_TEXTURE | MODEL_MATERIAL | MODEL_WIRE;
    struct {
        bool normals, texcoords, materials;
        unsigned int servable;
        // The full output in order: when several bits are dropped, smooth is reported first, then
        // texture, then material. Wire needs none of the three arrays and survives in the last
        // row.
        std::string printed;
    } cases[] = {
        {true, true, true, WANTED, ""},
        {false, true, true, WANTED & ~MODEL_SMOOTH,
         "tarnDraw() warning: smooth render mode requested with no normals defined.\n"},
        {false, false, false, MODEL_WIRE,
         "tarnDraw() warning: smooth render mode requested with no normals defined.\n"
         "tarnDraw() warning: texture render mode requested with no texture coordinates "
         "defined.\n"
         "tarnDraw() warning: material render mode requested with no materials defined.\n"},
    };
    for (const auto& c : cases) {
        TarnModel model = {};
        model.vertices = data;
        model.normals = c.normals ? data : nullptr;
        model.texcoords = c.texcoords ? data : nullptr;
        model.materials = c.materials ? &material : nullptr;
        char* text = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&text, &size);
        EXPECT_EQ(viewServable(&model, WANTED, out), c.servable);
        // A memory stream settles text and size only on a flush or close, so the close must come
        // before the comparison. The buffer is then the caller's to free.
        fclose(out);
        EXPECT_EQ(std::string(text), c.printed);
        free(text);
    }
}

TEST(Keys, ServableModePrintsEachWarningOnceWhenToldWhatItPrinted)
{
    float data[6] = {};
    TarnModel model = {};
    model.vertices = data;
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    // Starts with nothing marked as printed; the same record goes through all three calls, which
    // is what lets a later call stay silent about an earlier warning.
    ViewWarned warned = {};
    // c, c again, then m: the colour line once, the material line once.
    EXPECT_EQ(viewServable(&model, MODEL_SMOOTH | MODEL_COLOR, out, &warned), 0u);
    EXPECT_EQ(viewServable(&model, MODEL_COLOR, out, &warned), 0u);
    // Colour is dropped again without a line, while material, asked for the first time, still gets
    // its own.
    EXPECT_EQ(viewServable(&model, MODEL_COLOR | MODEL_MATERIAL, out, &warned), 0u);
    fclose(out);
    EXPECT_EQ(std::string(text),
              "tarnDraw() warning: smooth render mode requested with no normals defined.\n"
              "tarnDraw() warning: color render mode requested with no materials defined.\n"
              "tarnDraw() warning: material render mode requested with no materials defined.\n");
    free(text);
}

TEST(Keys, CreaseAngleStepsStayWithinBounds)
{
    // A step is 15 degrees and the result is held within 0 to 180: 175 + 15 = 190 gives 180, and
    // 10 - 15 = -5 gives 0.
    EXPECT_EQ(viewStepCrease(90, 1), 105);
    EXPECT_EQ(viewStepCrease(90, -1), 75);
    EXPECT_EQ(viewStepCrease(175, 1), 180);
    EXPECT_EQ(viewStepCrease(180, 1), 180);
    EXPECT_EQ(viewStepCrease(10, -1), 0);
}

// texts
TEST(Texts, ModeNamesItsBits)
{
    char text[80];
    viewModeText(text, sizeof text, MODEL_NONE);
    EXPECT_STREQ(text, "positions only");
    viewModeText(text, sizeof text, MODEL_MATERIAL | MODEL_WIRE | MODEL_FLAT);
    EXPECT_STREQ(text, "flat wire material");
    // Eight bytes hold seven characters and the terminator. Seven characters of "smooth texture"
    // would end in the space, but the expected text stops after the whole word.
    viewModeText(text, 8, MODEL_SMOOTH | MODEL_TEXTURE); // cut, never overrun
    EXPECT_STREQ(text, "smooth");
}

TEST(Texts, TitleGivesFileNameCountsAndFrameRate)
{
    TarnModel model = {};
    model.vertexcount = 386;
    model.trianglecount = 768;
    char title[128];
    // A negative frame rate leaves the fps part out, and the directory is stripped from the path.
    viewTitle(title, sizeof title, "models/sphere.obj", &model, -1);
    EXPECT_STREQ(title, "tarnview: sphere.obj, 386 vertices, 768 triangles");
    // The rate is rounded to a whole number, 59.6 to 60.
    viewTitle(title, sizeof title, "sphere.obj", &model, 59.6);
    EXPECT_STREQ(title, "tarnview: sphere.obj, 386 vertices, 768 triangles, 60 fps");
    // Twenty bytes leave 19 characters: 10 for "tarnview: " and 9 of the file name.
    viewTitle(title, 20, "a/very-long-name-of-a-model.obj", &model, 59.6);
    EXPECT_STREQ(title, "tarnview: very-long");
    viewTitle(title, sizeof title, "sphere.obj", &model, 59.6, "missing texture \"a.png\"");
    EXPECT_STREQ(title, "tarnview: sphere.obj, 386 vertices, 768 triangles, 60 fps, "
                        "missing texture \"a.png\"");
    // An empty note counts as none, so no trailing comma appears.
    viewTitle(title, sizeof title, "sphere.obj", &model, -1, "");
    EXPECT_STREQ(title, "tarnview: sphere.obj, 386 vertices, 768 triangles");
    // The note comes last and is the first thing lost: the 55 characters that fit end inside
    // "fps".
    viewTitle(title, 56, "sphere.obj", &model, 59.6, "2 missing textures"); // cut, never overrun
    EXPECT_STREQ(title, "tarnview: sphere.obj, 386 vertices, 768 triangles, 60 f");
}

TEST(Texts, StatusGivesModeAndWhereTheDataCameFrom)
{
    TarnModel model = {};
    char path[] = "cube.obj";
    float data[3] = {};
    model.path = path;
    model.vertexcount = 8;
    model.trianglecount = 12;
    model.groupcount = 1;
    model.normalcount = 8;
    model.normals = data;
    model.facetnormcount = 12;
    model.texcoordcount = 8;
    model.texcoords = data;
    // The values are matched to the fields by position, so reordering ViewSources changes what
    // this line means; the 45 returns below as the crease angle.
    ViewSources sources = {true, false, 45, true, true, 0.5f, -1};

    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    viewPrintStatus(out, &model, MODEL_SMOOTH | MODEL_TEXTURE, &sources);
    fclose(out);
    std::string status = text;
    free(text);
    // rfind() with position 0 can match only at the very start, so this pins the first two lines;
    // the checks below accept their lines anywhere in the text.
    EXPECT_EQ(status.rfind("mode: smooth texture, display list\nmodel: cube.obj\n", 0), 0u)
        << status;
    EXPECT_NE(status.find("triangles:      12\n"), std::string::npos) << status;
    EXPECT_NE(status.find("materials:      0 (no material library)\n"), std::string::npos);
    EXPECT_NE(status.find("normals:        8 (crease angle 45 degrees)\n"), std::string::npos);
    EXPECT_NE(status.find("texture coords: 8 (sphere map of the normals)\n"), std::string::npos);
    EXPECT_EQ(status.find("fps"), std::string::npos); // not measured yet
}
