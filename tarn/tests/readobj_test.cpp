/*
 * Tests the two-pass OBJ reader and the group and material functions that go with it. Most tests
 * write short OBJ and MTL texts into a temporary directory, read them through readModelText and
 * compare the model with values worked out from the text. Position, normal and texture coordinate
 * indices count from 1 as in the file, so those arrays have a spare entry 0, while triangles count
 * from 0. Some tests build a TarnModel by hand, from heap memory that tarnFreeModel can release.
 * The last two parts deal with the whole process: a read that exits it, and a locale that has to
 * be undone afterwards.
 */
#include "support.h"

#include <clocale>
#include <cmath>
#include <cstring>
#include <random>
#include <sys/stat.h>
#include <tuple>
#include <vector>

using testing::ExitedWithCode;

namespace {

struct Tri {
    unsigned a, b, c;
    bool operator==(const Tri& o) const { return a == o.a && b == o.b && c == o.c; }
};

// Stays in the same namespace as Tri, where googletest finds it by argument-dependent lookup;
// without it a failed comparison would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Tri& t)
{
    return out << "(" << t.a << ", " << t.b << ", " << t.c << ")";
}

// Takes the position indices alone, so that tests of how faces split need not spell out texture
// coordinates and normals; checkEverything looks at those on TarnTriangle itself.
std::vector<Tri> vertexTriangles(const TarnModel* model)
{
    std::vector<Tri> result;
    for (unsigned i = 0; i < model->trianglecount; ++i) {
        const unsigned* v = model->triangles[i].vertexidx;
        result.push_back({v[0], v[1], v[2]});
    }
    return result;
}

// Group names from the head of the list.
std::vector<std::string> groupNames(const TarnModel* model)
{
    std::vector<std::string> names;
    for (const TarnGroup* g = model->groups; g; g = g->next)
        names.push_back(g->name);
    return names;
}

std::vector<unsigned> groupTriangles(TarnModel* model, const char* name)
{
    TarnGroup* group = tarnLookupGroup(model, name);
    // EXPECT and not ASSERT: the fatal form returns without a value, which a function that returns
    // a vector does not allow. A missing group is reported by name and then gives an empty list.
    EXPECT_NE(group, nullptr) << name;
    if (!group)
        return {};
    // A group without triangles gives an empty range, also when its index array is null, since
    // adding 0 to a null pointer is defined in C++.
    return std::vector<unsigned>(group->triangleidx, group->triangleidx + group->trianglecount);
}

// Tests append their faces to these four positions, so 1 to 4 are valid indices, and -4 to -1 name
// the same positions as long as the appended text adds none.
const char* const quad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

// A file with every keyword and face form of the dialect.
const char* const everything = "# every keyword\n"
                               "mtllib all.mtl\n"
                               "o ignored object\n"
                               "v 0 0 0\n"
                               "v 1 0 0 1.0\n"
                               "v 1 1 0\n"
                               "v 0 1 0\n"
                               "vn 0 0 1\n"
                               "vn 0 0 -1\n"
                               "vt 0 0\n"
                               "vt 1 0\n"
                               "vt 1 1\n"
                               "s off\n"
                               "f 1 2 3\n"
                               "g   body  \n"
                               "usemtl red\n"
                               "f 1/1 2/2 3/3 4/1\n"
                               "f 1//1 2//2 3//1\n"
                               "g wheels\n"
                               "usemtl blue\n"
                               "f 1/1/2 2/2/2 3/3/1\n"
                               "l 1 2\n"
                               "g body\n"
                               "f -4/-3/-2 -3/-2/-1 -2/-1/-1\n";

// Ns 500 is here for its scaling: checkEverything expects a shininess of 64, which is 500 * 128 /
// 1000.
const char* const everythingLibrary = "newmtl red\nKd 1 0 0\nNs 500\n\nnewmtl blue\nKd 0 0 1\n";

void checkEverything(TarnModel* model)
{
    EXPECT_EQ(model->vertexcount, 4u);
    EXPECT_EQ(model->normalcount, 2u);
    EXPECT_EQ(model->texcoordcount, 3u);
    // The faces give 1 + 2 + 1 + 1 + 1 triangles, since the one with four corners splits in two.
    // Triangle 0 is the plain face, 1 and 2 the split one, 3 the position//normal form, 4 the face
    // of wheels and 5 the relative one. The "l" line adds none.
    EXPECT_EQ(model->trianglecount, 6u);
    EXPECT_STREQ(model->mtllib, "all.mtl");
    // Entry i starts at 3 * i, so this is the x of position 2. Its line has a fourth number, 1.0,
    // which must not push the later values out of place; the next check reads the y of position 3.
    EXPECT_EQ(model->vertices[3 * 2 + 0], 1.0f);
    EXPECT_EQ(model->vertices[3 * 3 + 1], 1.0f);
    EXPECT_EQ(model->normals[3 * 2 + 2], -1.0f);
    EXPECT_EQ(model->texcoords[2 * 3 + 1], 1.0f);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(model->vertices[i], 0.0f) << "spare entry 0 is clear";

    EXPECT_EQ(groupNames(model), (std::vector<std::string>{"wheels", "body", "default"}));
    EXPECT_EQ(groupTriangles(model, "default"), (std::vector<unsigned>{0}));
    // "g   body  " and the later "g body" are one group: blanks around the name don't count, and
    // the second line adds triangle 5 to the triangles that the first one gathered.
    EXPECT_EQ(groupTriangles(model, "body"), (std::vector<unsigned>{1, 2, 3, 5}));
    EXPECT_EQ(groupTriangles(model, "wheels"), (std::vector<unsigned>{4}));

    EXPECT_EQ(vertexTriangles(model),
              (std::vector<Tri>{{1, 2, 3}, {1, 2, 3}, {1, 3, 4}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}}));
    const TarnTriangle* t = model->triangles;
    // plain form: no texture coordinates, no normals
    EXPECT_EQ(t[0].texcoordidx[0], 0u);
    EXPECT_EQ(t[0].normalidx[2], 0u);
    // position/texcoord fan
    EXPECT_EQ(t[2].texcoordidx[0], 1u);
    // The second triangle of the fan has corners 1, 3 and 4 of the face, and corner 4 was written
    // 4/1, so its texture coordinates are 1, 3, 1.
    EXPECT_EQ(t[2].texcoordidx[1], 3u);
    EXPECT_EQ(t[2].texcoordidx[2], 1u);
    EXPECT_EQ(t[2].normalidx[0], 0u);
    // position//normal
    EXPECT_EQ(t[3].normalidx[1], 2u);
    EXPECT_EQ(t[3].texcoordidx[1], 0u);
    // position/texcoord/normal
    EXPECT_EQ(t[4].texcoordidx[2], 3u);
    EXPECT_EQ(t[4].normalidx[2], 1u);
    // relative indices count back from the last entry read
    EXPECT_EQ(t[5].texcoordidx[0], 1u);
    // Two normals have been read by then, so -2 is 2 - 2 + 1 = 1 and -1 is 2. Texture coordinate
    // -3 of three is 1 in the same way.
    EXPECT_EQ(t[5].normalidx[0], 1u);
    EXPECT_EQ(t[5].normalidx[2], 2u);
    for (unsigned i = 0; i < model->trianglecount; ++i)
        EXPECT_EQ(t[i].facetnormidx, 0u);

    // Material 0 is a "default" that the library doesn't define; red and blue follow in the order
    // of the library. ASSERT, because the lines below index the array.
    ASSERT_EQ(model->materialcount, 3u);
    EXPECT_STREQ(model->materials[0].name, "default");
    EXPECT_STREQ(model->materials[1].name, "red");
    EXPECT_EQ(model->materials[1].shininess, 64.0f);
    // A group line gives the group the material that is current then.
    EXPECT_EQ(tarnLookupGroup(model, "body")->material, 2u);
    // wheels began while red was current, but its own usemtl line then set blue. default got its
    // triangle before the first usemtl line and keeps material 0.
    EXPECT_EQ(tarnLookupGroup(model, "wheels")->material, 2u);
    EXPECT_EQ(tarnLookupGroup(model, "default")->material, 0u);
}

std::string withCRLF(const std::string& text)
{
    std::string result;
    for (char c : text) {
        if (c == '\n')
            result += '\r';
        result += c;
    }
    return result;
}

} // namespace

TEST(ReadOBJ, EveryKeywordAndFaceForm)
{
    TempDir dir;
    dir.write("all.mtl", everythingLibrary);
    ModelPtr model = readModelText(dir, everything);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->path, dir.file("model.obj"));
    checkEverything(model.get());
}

TEST(ReadOBJ, WindowsLineEndsReadTheSame)
{
    TempDir dir;
    dir.write("all.mtl", withCRLF(everythingLibrary));
    ModelPtr model = readModelText(dir, withCRLF(everything));
    ASSERT_TRUE(model);
    checkEverything(model.get());
    // A carriage return left at the end of the newmtl line would show here as part of the name.
    EXPECT_STREQ(model->materials[2].name, "blue");
}

TEST(ReadOBJ, FacesSplitIntoFans)
{
    // Each text is appended to quad. A face of n corners gives n - 2 triangles that share its
    // first corner: 1 2 3 4 5 becomes 1 2 3, 1 3 4 and 1 4 5. With fewer than three corners the
    // last one is repeated, so "f 1 2" gives 1 2 2. Corners end at the first word that is no
    // number, such as "#" or "g", and not at the line's end.
    struct Case {
        const char* faces;
        std::vector<Tri> triangles;
    } cases[] = {
        {"f 1 2 3 4\n", {{1, 2, 3}, {1, 3, 4}}},
        {"v 2 0 0\nf 1 2 3 4 5\n", {{1, 2, 3}, {1, 3, 4}, {1, 4, 5}}},
        {"f 1 2\n", {{1, 2, 2}}},
        {"f 1\n", {{1, 1, 1}}},
        {"f 1 2 3", {{1, 2, 3}}}, // no final newline
        {"f 1 2 3 4 # comment\n", {{1, 2, 3}, {1, 3, 4}}},
        {"f 1 2\n3 4\n", {{1, 2, 3}, {1, 3, 4}}}, // corners go on across a line end
        {"f 1 2 3 g tail\nf 2 3 4\n", {{1, 2, 3}, {2, 3, 4}}},
        {"f -4 -3 -2 -1\n", {{1, 2, 3}, {1, 3, 4}}},
        {"fo 1 2 3\n", {{1, 2, 3}}}, // keywords go by their first letter
        {"f\t1\t2\t3\n", {{1, 2, 3}}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ModelPtr model = readModelText(dir, std::string(quad) + c.faces);
        ASSERT_TRUE(model) << c.faces;
        EXPECT_EQ(vertexTriangles(model.get()), c.triangles) << c.faces;
    }
}

TEST(ReadOBJ, GroupsAreFoundByNameNewestFirst)
{
    TempDir dir;
    // The second "g a" goes back to the group already there, which keeps its place in the list. A
    // bare "g" means the default group, which gets triangle 3. The name "two  words" keeps its
    // inner blanks and loses those at its end, and "last" stands without a newline or a face.
    ModelPtr model = readModelText(
        dir, std::string(quad) + "g a\nf 1 2 3\ng b\nf 1 2 3\ng a\nf 2 3 4\ng two  words \t\r\ng\n"
                                 "f 1 3 4\ng last");
    ASSERT_TRUE(model);
    EXPECT_EQ(groupNames(model.get()),
              (std::vector<std::string>{"last", "two  words", "b", "a", "default"}));
    EXPECT_EQ(model->groupcount, 5u);
    EXPECT_EQ(groupTriangles(model.get(), "a"), (std::vector<unsigned>{0, 2}));
    EXPECT_EQ(groupTriangles(model.get(), "default"), (std::vector<unsigned>{3}));
    EXPECT_EQ(groupTriangles(model.get(), "last"), (std::vector<unsigned>{}));
}

TEST(ReadOBJ, EmptyFile)
{
    TempDir dir;
    ModelPtr model = readModelText(dir, "");
    ASSERT_TRUE(model);
    EXPECT_EQ(model->vertexcount, 0u);
    // Spare entry 0 makes this array exist even without positions, whereas normals and texture
    // coordinates have no array at all when the file has none.
    ASSERT_NE(model->vertices, nullptr);
    EXPECT_EQ(model->trianglecount, 0u);
    EXPECT_NE(model->triangles, nullptr);
    EXPECT_EQ(model->normals, nullptr);
    EXPECT_EQ(model->texcoords, nullptr);
    EXPECT_EQ(model->facetnorms, nullptr);
    EXPECT_EQ(model->materials, nullptr);
    EXPECT_EQ(model->mtllib, nullptr);
    EXPECT_EQ(groupNames(model.get()), (std::vector<std::string>{"default"}));
    EXPECT_EQ(model->groups->trianglecount, 0u);
}

TEST(ReadOBJ, LongLinesAndWordsAreReadWhole)
{
    TempDir dir;
    // The comment is 3 MiB long and ends in words that look like data. A reader that cut the line
    // into pieces could take its tail for a position and a face, and the counts below would be 5
    // and 2.
    std::string longComment = "# " + std::string(3 << 20, 'x') + " v 9 9 9 f 1 1 1\n";
    std::string longName(5000, 'n');
    ModelPtr model = readModelText(dir, longComment + quad + "g " + longName + "\nf 1 2 3\n");
    ASSERT_TRUE(model);
    EXPECT_EQ(model->vertexcount, 4u);
    EXPECT_EQ(model->trianglecount, 1u);
    EXPECT_EQ(model->groups->name, longName);
}

// A line's missing values are zeros: they are never taken from the next line.
TEST(ReadOBJ, ValuesALineLacksStayZero)
{
    TempDir dir;
    // Three positions come out of this: 1 0 0, then 1 2 3, then 4 0 0, because the "x" ends the
    // reading of its line. The line "8 9" adds nothing.
    ModelPtr model = readModelText(dir, "v 1\nv 1 2 3 f 1 2 3\nvt 0.5\nv 4 x 6\nvn 7\n8 9\n");
    ASSERT_TRUE(model);
    EXPECT_EQ(model->vertexcount, 3u);
    ASSERT_EQ(model->normalcount, 1u);
    EXPECT_EQ(model->normals[3], 7.0f);
    EXPECT_EQ(model->normals[4], 0.0f) << "the next line's numbers are not taken";
    EXPECT_EQ(model->normals[5], 0.0f);
    EXPECT_EQ(model->trianglecount, 0u) << "the rest of a position line is not read";
    const float* v = model->vertices;
    EXPECT_EQ(v[3], 1);
    EXPECT_EQ(v[4], 0);
    EXPECT_EQ(v[5], 0);
    EXPECT_EQ(v[9], 4);
    EXPECT_EQ(v[10], 0);
    EXPECT_EQ(v[11], 0) << "reading stops at the first value that isn't a number";
    EXPECT_EQ(model->texcoords[2], 0.5f);
    EXPECT_EQ(model->texcoords[3], 0.0f);
}

TEST(ReadOBJ, NumbersMatchStrtofBitForBit)
{
    // Values that are easy to round wrongly: overflow to infinity, underflow to zero, subnormals,
    // hexadecimal and unfinished exponents. The last one lies just above 1 + 2^-24, halfway
    // between two floats, so it must round up; going through a double would lose the final digit
    // and round to 1.
    std::vector<std::string> texts = {"0",
                                      "-0",
                                      "+1.5",
                                      "1e-50",
                                      "1e39",
                                      "-1e39",
                                      "0x1p3",
                                      "-0x1.8p1",
                                      "inf",
                                      "-Infinity",
                                      "nan",
                                      "1.",
                                      ".5",
                                      "1e",
                                      "1e+2",
                                      "3.4028235e38",
                                      "1.17549435e-38",
                                      "1.4e-45",
                                      "7.0e-46",
                                      "0.1",
                                      "123456789012345678901234567890",
                                      "0.000000000000000000000000000000000000000000001",
                                      "2.5000000000000000000000000000000000001",
                                      "1.00000005960464477539062500000000001"};
    // Up to eight digits around the point take one conversion; these are at
    // its edges and just past them.
    for (const char* text : {"12.345678", "-1234.5678", ".12345678", "-0.0000001", "1677721.6",
                             "1677721.7", "16777216", "12345678.", "1.23456789", "0.000000001",
                             "1.2.3", "1.5e3", "2.5E-3", "0.5x", "-.5", "7."})
        texts.push_back(text);
    // A fixed seed, so that a failing number comes back on the next run.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-1000, 1000);
    for (int i = 0; i < 200; ++i) {
        char text[64];
        snprintf(text, sizeof text, "%.*f", int(random() % 12), value(random));
        texts.push_back(text);
        snprintf(text, sizeof text, "%.9g", value(random) * 1e-30);
        texts.push_back(text);
    }
    std::string file;
    for (const std::string& t : texts)
        file += "v " + t + " " + t + " " + t + "\n";
    TempDir dir;
    ModelPtr model = readModelText(dir, file);
    ASSERT_TRUE(model);
    ASSERT_EQ(model->vertexcount, texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        float expected = strtof(texts[i].c_str(), nullptr);
        // Text i is the x of position i + 1. The y and z on the line are not compared: after a
        // text such as "0.5x", which breaks off inside a word, they follow other rules.
        float got = model->vertices[3 * (i + 1)];
        // Comparing bytes tells -0 from 0, which == would not. Two NaNs count as equal whatever
        // their bits.
        EXPECT_EQ(std::memcmp(&expected, &got, sizeof got) == 0 ||
                      (std::isnan(expected) && std::isnan(got)),
                  true)
            << texts[i] << ": " << got << " instead of " << expected;
    }
}

TEST(ReadOBJ, MaterialLookups)
{
    TempDir dir;
    dir.write("one.mtl", "newmtl a\nnewmtl b\n");
    dir.write("two.mtl", "newmtl b\nnewmtl c\nnewmtl c\n");
    testing::internal::CaptureStdout();
    // The library lines come last, after the usemtl lines that need them, and still count. Only
    // two.mtl is used, which makes the materials default, b, c, c. So b is 1, c is the first match
    // 2, and a, found in one.mtl alone, falls back to 0 with a message.
    ModelPtr model = readModelText(dir, std::string(quad) + "g x\nusemtl b\nf 1 2 3\n"
                                                            "g y\nusemtl x c\nf 1 2 3\n"
                                                            "g z\nusemtl a\nf 1 2 3\n"
                                                            "mtllib one.mtl\nmtllib two.mtl\n");
    // Ends the capture before the ASSERT below, whose early return would otherwise leave standard
    // output captured for later tests.
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(model);
    EXPECT_STREQ(model->mtllib, "two.mtl") << "the last library line wins";
    EXPECT_EQ(model->materialcount, 4u);
    EXPECT_EQ(tarnLookupGroup(model.get(), "x")->material, 1u);
    EXPECT_EQ(tarnLookupGroup(model.get(), "y")->material, 2u) << "second word, first match";
    EXPECT_EQ(tarnLookupGroup(model.get(), "z")->material, 0u);
    EXPECT_EQ(out, "tarnFindMaterial():  can't find material \"a\".\n");
}

TEST(ReadOBJ, UseMaterialWithoutLibrary)
{
    TempDir dir;
    testing::internal::CaptureStdout();
    ModelPtr model = readModelText(dir, std::string(quad) + "usemtl red\nf 1 2 3\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tarnFindMaterial():  can't find material \"red\".\n");
    ASSERT_TRUE(model);
    EXPECT_EQ(model->materials, nullptr);
    EXPECT_EQ(model->groups->material, 0u);
}

TEST(ReadOBJ, LibraryIsLookedUpBesideTheModel)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("data").c_str(), 0700), 0);
    dir.write("data/scene.mtl", "newmtl only\n");
    ModelPtr model = readModelText(dir, "mtllib scene.mtl\n", "data/data.obj");
    ASSERT_TRUE(model);
    EXPECT_EQ(model->materialcount, 2u);
    EXPECT_STREQ(model->materials[1].name, "only");
}

TEST(ReadOBJ, TryReadCutsTheMessageToTheBuffer)
{
    char error[16];
    EXPECT_EQ(tarnTryReadOBJ("/nonexistent/x.obj", error, sizeof error), nullptr);
    // 15 characters and the closing NUL fill the 16 bytes.
    EXPECT_STREQ(error, "tarnReadOBJ() f");
    EXPECT_EQ(tarnTryReadOBJ("/nonexistent/x.obj", nullptr, 0), nullptr);
}

TEST(ReadOBJ, PassesCanBeRunByHand)
{
    TempDir dir;
    std::string path = dir.write("m.obj", std::string(quad) + "g a\nf 1 2 3 4\n");
    FILE* stream = fopen(path.c_str(), "r");
    ASSERT_NE(stream, nullptr);
    TarnModel* model = static_cast<TarnModel*>(calloc(1, sizeof(TarnModel)));
    model->path = strdup(path.c_str());
    // The first pass counts, and it reads the stream to its end, hence the rewind before the
    // second. The caller allocates between the two: 4 positions and the spare entry make 3 * 5
    // floats, and the split face needs 2 triangles.
    tarnFirstPass(model, stream);
    EXPECT_EQ(model->vertexcount, 4u);
    EXPECT_EQ(model->trianglecount, 2u);
    EXPECT_EQ(tarnLookupGroup(model, "a")->trianglecount, 0u) << "reset for the filling pass";
    model->vertices = static_cast<float*>(calloc(3 * 5, sizeof(float)));
    model->triangles = static_cast<TarnTriangle*>(calloc(2, sizeof(TarnTriangle)));
    rewind(stream);
    tarnFillPass(model, stream);
    fclose(stream);
    EXPECT_EQ(vertexTriangles(model), (std::vector<Tri>{{1, 2, 3}, {1, 3, 4}}));
    EXPECT_EQ(tarnLookupGroup(model, "a")->trianglecount, 2u);
    tarnFreeModel(model);
}

TEST(ReadOBJ, GroupAndMaterialFunctions)
{
    TarnModel* model = static_cast<TarnModel*>(calloc(1, sizeof(TarnModel)));
    TarnGroup* a = tarnGetOrAddGroup(model, "a");
    TarnGroup* b = tarnGetOrAddGroup(model, "b");
    EXPECT_EQ(tarnGetOrAddGroup(model, "a"), a);
    EXPECT_EQ(model->groups, b);
    EXPECT_EQ(model->groupcount, 2u);
    EXPECT_EQ(tarnLookupGroup(model, "c"), nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(tarnFindMaterial(model, "m"), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tarnFindMaterial():  can't find material \"m\".\n");
    tarnFreeModel(model);
}

// A model built by hand: group a (material 1) holds triangles 0 and 1, the
// newer b (material 2) triangles 2 and 1; triangle 3 is in none.
TEST(ReadOBJ, TriangleMaterialsAsDrawingUsesThem)
{
    TarnModel* model = static_cast<TarnModel*>(calloc(1, sizeof(TarnModel)));
    model->trianglecount = 4;
    model->materialcount = 3;
    TarnGroup* a = tarnGetOrAddGroup(model, "a");
    TarnGroup* b = tarnGetOrAddGroup(model, "b");
    const unsigned int inA[] = {0, 1}, inB[] = {2, 1};
    // The tuple turns each array into a pointer, so the size has to come from inA; both arrays
    // hold two entries. The indices are copied into malloc memory because tarnFreeModel releases
    // them.
    for (auto [group, triangles, material] : {std::tuple(a, inA, 1u), std::tuple(b, inB, 2u)}) {
        group->material = material;
        group->trianglecount = 2;
        group->triangleidx = static_cast<unsigned int*>(malloc(sizeof inA));
        memcpy(group->triangleidx, triangles, sizeof inA);
    }
    // With three materials, a kept 5 or 7 names none and the group's material is used instead, or
    // 0 for triangle 3, which has no group. In the last row the first triangle of a keeps 0 while
    // a itself has 1: the kept values of that group no longer count, so triangle 1 is drawn with
    // 1. The first triangle of b does agree with b, so seen from b triangle 1 has its kept 2.
    const struct {
        const char* what;
        std::vector<unsigned int> kept; // empty: none
        std::vector<unsigned int> drawn;
        unsigned int ofTriangle1InB;
    } rows[] = {
        {"none kept: each group's, the oldest's for a triangle in two", {}, {1, 1, 2, 0}, 2},
        {"kept", {1, 0, 2, 7}, {1, 0, 2, 0}, 0},
        {"one naming no material", {1, 5, 2, 1}, {1, 1, 2, 1}, 2},
        {"a group's first not its own", {0, 2, 2, 1}, {1, 1, 2, 1}, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        model->trianglematerials =
            row.kept.empty() ? nullptr : const_cast<unsigned*>(row.kept.data());
        // 99 is no expected value, so an entry that the function leaves unwritten shows up.
        std::vector<unsigned int> drawn(4, 99);
        tarnTriangleMaterials(model, drawn.data());
        EXPECT_EQ(drawn, row.drawn);
        EXPECT_EQ(tarnTriangleMaterial(model, b, 1), row.ofTriangle1InB);
    }
    // The array belongs to the last row's vector, and tarnFreeModel must not release it.
    model->trianglematerials = nullptr;
    tarnFreeModel(model);
}

TEST(ReadOBJDeath, EndlessLineEndsTheRead)
{
    TarnModel model = {};
    char path[] = "/dev/zero";
    model.path = path;
    // /dev/zero gives bytes without end and without a newline. tarnFirstPass answers with exit(1),
    // so it runs in the child process of the death test while the parent goes on and closes the
    // stream.
    FILE* endless = fopen(path, "r");
    ASSERT_NE(endless, nullptr);
    EXPECT_EXIT(tarnFirstPass(&model, endless), ExitedWithCode(1),
                "^tarnReadOBJ\\(\\) failed: can't read data file \"/dev/zero\": a line is longer "
                "than 256 MiB\\.\n$");
    fclose(endless);
}

// A program that runs in a locale with a decimal comma.
class DecimalCommaLocale : public testing::Test {
  protected:
    void SetUp() override
    {
        // setlocale returns null for a locale that isn't installed. localedef then compiles one
        // into the temporary directory, and LOCPATH leads the C library there.
        if (!setlocale(LC_ALL, "de_DE.UTF-8")) {
            // Not installed: build it here, where setlocale will look.
            std::string command =
                "localedef -i de_DE -f UTF-8 '" + dir_.file("de_DE.UTF-8") + "' >/dev/null 2>&1";
            if (std::system(command.c_str()) == 0) {
                setenv("LOCPATH", dir_.path().c_str(), 1);
                setlocale(LC_ALL, "de_DE.UTF-8");
            }
        }
        // Looks at the result and not at the steps above, so one check covers a missing localedef,
        // a failed build and a locale that still has a point.
        if (*localeconv()->decimal_point != ',')
            GTEST_SKIP() << "no locale with a decimal comma can be made here";
    }
    void TearDown() override
    {
        // The locale and the environment belong to the whole process; later tests would otherwise
        // read and print numbers with a comma.
        setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
    }
    TempDir dir_;
};

TEST_F(DecimalCommaLocale, NumbersReadAsInTheCLocale)
{
    // 0x1.8p1 is 1.5 * 2 = 3 and -0x1.4p-2 is -1.25 / 4 = -0.3125. In this locale strtof would
    // stop at the point and read 1.5 as 1. In "1,5" the comma ends the number and the line, so
    // 0x.8 is not reached.
    ModelPtr model = readModelText(dir_, "v 0x1.8p1 -0x1.4p-2 1.5\nv 0x1.8 1,5 0x.8\n"
                                         "v 1e-50 nan inf\n");
    ASSERT_TRUE(model);
    ASSERT_EQ(model->vertexcount, 3u);
    const float* v = model->vertices;
    EXPECT_EQ(v[3], 3.0f);
    EXPECT_EQ(v[4], -0.3125f);
    EXPECT_EQ(v[5], 1.5f);
    EXPECT_EQ(v[6], 1.5f);
    EXPECT_EQ(v[7], 1.0f) << "a comma ends the number";
    EXPECT_EQ(v[8], 0.0f) << "the rest of the line is not read";
    EXPECT_EQ(v[9], 0.0f);
    EXPECT_TRUE(std::isnan(v[10]));
    EXPECT_TRUE(std::isinf(v[11]));
}
