/*
 * Checks how material libraries are read, mostly by writing a library beside a model whose text
 * names it and then looking at the model's material array. Entry 0 is the default material, and
 * the library's own materials follow in file order. Two tests go below that path: one calls
 * tarnDirPrefix on bare strings, the other calls tarnReadMTL directly on a hand-made model because
 * a missing library ends the process there.
 */
#include "support.h"

#include <cstring>
#include <sys/stat.h>

using testing::ExitedWithCode;

namespace {

// Reads a library through a model that names it.
ModelPtr readLibraryText(const TempDir& dir, const std::string& library)
{
    dir.write("lib.mtl", library);
    return readModelText(dir, "mtllib lib.mtl\n");
}

// Compares exactly, which works because the library's decimals and the literals here round to the
// same float. Alpha must be 1 whatever the library says, even after "d 0.5".
void expectColour(const float* actual, float r, float g, float b, const char* what)
{
    EXPECT_EQ(actual[0], r) << what;
    EXPECT_EQ(actual[1], g) << what;
    EXPECT_EQ(actual[2], b) << what;
    EXPECT_EQ(actual[3], 1.0f) << what << ": alpha is never read";
}

} // namespace

TEST(ReadMTL, MaterialsFollowTheDefault)
{
    TempDir dir;
    ModelPtr model = readLibraryText(dir, "# comment\nnewmtl red\nKd 1 0 0\nNs 500\n"
                                          "newmtl shiny\nKa 0.1 0.2 0.3\nKs 1 1 1\nNs 1000\n"
                                          "illum 2\nKe 9 9 9\nmap_Kd x.ppm\nd 0.5\n");
    ASSERT_TRUE(model);
    ASSERT_EQ(model->materialcount, 3u);
    const TarnMaterial* m = model->materials;
    EXPECT_STREQ(m[0].name, "default");
    expectColour(m[0].diffuse, 0.8f, 0.8f, 0.8f, "default diffuse");
    expectColour(m[0].ambient, 0.2f, 0.2f, 0.2f, "default ambient");
    expectColour(m[0].specular, 0, 0, 0, "default specular");
    EXPECT_EQ(m[0].shininess, 65.0f);

    EXPECT_STREQ(m[1].name, "red");
    expectColour(m[1].diffuse, 1, 0, 0, "red diffuse");
    expectColour(m[1].ambient, 0.2f, 0.2f, 0.2f, "red ambient");
    // Ns runs from 0 to 1000 and is scaled to 128: 500 / 1000 * 128 is 64. The default's 65 is set
    // directly, not scaled.
    EXPECT_EQ(m[1].shininess, 64.0f);

    EXPECT_STREQ(m[2].name, "shiny");
    expectColour(m[2].ambient, 0.1f, 0.2f, 0.3f, "shiny ambient");
    expectColour(m[2].specular, 1, 1, 1, "shiny specular");
    expectColour(m[2].diffuse, 0.8f, 0.8f, 0.8f, "shiny diffuse");
    EXPECT_EQ(m[2].shininess, 128.0f);
}

TEST(ReadMTL, EdgeCases)
{
    TempDir dir;
    ModelPtr model = readLibraryText(dir, "Kd 0.5 0.5 0.5\n"
                                          "newmtl a\nNs 500\nNi 1.5\nKd 0.25\n"
                                          "newmtl default\n"
                                          "newmtl b\r\nKs 1 1 1 newmtl hidden\r\n"
                                          "newmtl two words\n");
    ASSERT_TRUE(model);
    // The default, a, a second default, b and words. The "newmtl hidden" at the end of the Ks line
    // adds no entry, since only the start of a line counts.
    ASSERT_EQ(model->materialcount, 5u);
    const TarnMaterial* m = model->materials;
    expectColour(m[0].diffuse, 0.5f, 0.5f, 0.5f, "a colour before any newmtl sets the default");
    EXPECT_EQ(m[1].shininess, 64.0f) << "Ni is optical density, not shininess";
    // Only red was given. Green and blue stay at the built-in 0.8, not the 0.5 that entry 0 took
    // on, so a new material does not start as a copy of entry 0.
    expectColour(m[1].diffuse, 0.25f, 0.8f, 0.8f, "a colour line that lacks values");
    EXPECT_STREQ(m[2].name, "default");
    EXPECT_STREQ(m[3].name, "b");
    expectColour(m[3].specular, 1, 1, 1, "b specular");
    // Of the two words after newmtl, the second is the one kept.
    EXPECT_STREQ(m[4].name, "words");
    EXPECT_EQ(tarnFindMaterial(model.get(), "default"), 0u) << "the built-in default comes first";
}

TEST(ReadMTL, EmptyLibraryHoldsTheDefault)
{
    TempDir dir;
    ModelPtr model = readLibraryText(dir, "");
    ASSERT_TRUE(model);
    ASSERT_EQ(model->materialcount, 1u);
    EXPECT_STREQ(model->materials[0].name, "default");
}

TEST(ReadMTL, DirPrefix)
{
    // The prefix runs through the last forward slash, and is empty without one. A backslash does
    // not count as a separator. The result is a heap string that the caller frees.
    struct Case {
        const char* path;
        const char* prefix;
    } cases[] = {{"a/b/c.obj", "a/b/"}, {"c.obj", ""},    {"dir/", "dir/"},
                 {"/abs.obj", "/"},     {"a\\b.obj", ""}, {"", ""}};
    for (const Case& c : cases) {
        char* prefix = tarnDirPrefix(c.path);
        EXPECT_STREQ(prefix, c.prefix) << c.path;
        free(prefix);
    }
}

TEST(ReadMTLDeath, MissingLibraryNamesTheBuiltPath)
{
    TempDir dir;
    TarnModel* model = static_cast<TarnModel*>(calloc(1, sizeof(TarnModel)));
    std::string path = dir.file("data.obj");
    model->path = strdup(path.c_str());
    // The library is looked for beside the model's path, so the message must show the joined path.
    // EXPECT_EXIT runs the call in a child process, so the exit does not stop the tests and the
    // model here still has to be freed.
    EXPECT_EXIT(tarnReadMTL(model, "scene.mtl"), ExitedWithCode(1),
                "^tarnReadMTL\\(\\) failed: can't open material file \"" + dir.file("scene.mtl") +
                    "\"\\.\n$");
    tarnFreeModel(model);
}

TEST(ReadMTL, LaterLibraryReplacesTheEarlier)
{
    TempDir dir;
    dir.write("a.mtl", "newmtl a1\nnewmtl a2\n");
    dir.write("b.mtl", "newmtl b1\n");
    ModelPtr model = readModelText(dir, "mtllib a.mtl\nmtllib b.mtl\n");
    ASSERT_TRUE(model);
    // The default and b1. Had the libraries been merged, there would be four.
    ASSERT_EQ(model->materialcount, 2u);
    EXPECT_STREQ(model->materials[1].name, "b1");
}
