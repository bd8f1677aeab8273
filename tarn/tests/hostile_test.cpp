// hostile_test.cpp: a catalogue of hostile files, each with the outcome the readers must give.
#include "support.h"

#include "../fuzz/checks.h"

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <vector>

using testing::ExitedWithCode;

namespace {

std::string repeat(const std::string& text, size_t times)
{
    std::string result;
    result.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i)
        result += text;
    return result;
}

const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

// What a model read must hold.
struct Counts {
    unsigned vertices, normals, texcoords, triangles, groups, materials;
};

// One hostile model file (model.obj), with the library it may name (lib.mtl)
// and the outcome: the model read with its counts (and a closer check), or
// the failure message ("@" stands for the directory) that tarnTryReadOBJ
// returns and that tarnReadOBJ prints on its stream before it ends the
// process with status 1.
struct Hostile {
    const char* name;
    std::string model;
    std::optional<std::string> library;
    bool reads;
    Counts counts;
    std::function<void(const TarnModel*)> check;
    std::string failure;
    bool onStdout;
};

void PrintTo(const Hostile& row, std::ostream* out)
{
    *out << row.name;
}

Hostile reads(const char* name, std::string model, Counts counts,
              std::function<void(const TarnModel*)> check = nullptr)
{
    return Hostile{name, std::move(model), std::nullopt, true, counts, std::move(check), "", false};
}

Hostile readsWith(const char* name, std::string model, std::string library, Counts counts,
                  std::function<void(const TarnModel*)> check = nullptr)
{
    Hostile row = reads(name, std::move(model), counts, std::move(check));
    row.library = std::move(library);
    return row;
}

// Failures of tarnReadOBJ and tarnReadMTL are printed on standard error;
// a rejected word is printed on standard output.
Hostile fails(const char* name, std::string model, std::string failure,
              std::optional<std::string> library = std::nullopt)
{
    bool onStdout = failure.rfind("tarnFirstPass()", 0) == 0;
    return Hostile{name, std::move(model), std::move(library), false,
                   {},   nullptr,          std::move(failure), onStdout};
}

std::string badVertex(int line, const std::string& index)
{
    return "tarnReadOBJ() failed: \"@/model.obj\", line " + std::to_string(line) +
           ": bad vertex index " + index + " (the file has 3 vertices).";
}

void expectTriangle(const TarnModel* model, unsigned i, unsigned a, unsigned b, unsigned c)
{
    ASSERT_LT(i, model->trianglecount);
    const unsigned* v = model->triangles[i].vertexidx;
    EXPECT_EQ(v[0], a);
    EXPECT_EQ(v[1], b);
    EXPECT_EQ(v[2], c);
}

std::string fanOf(int corners)
{
    std::string face = "f";
    for (int i = 1; i <= corners; ++i)
        face += " " + std::to_string(i);
    return face + "\n";
}

std::string binaryGarbage()
{
    std::string bytes;
    for (int i = 0; i < 4096; ++i)
        bytes += char((i * 131 + 7) & 0xff);
    return bytes;
}

std::vector<Hostile> catalogue()
{
    const std::string longWord(2 << 20, 'p');
    return {
        // Indices
        fails("RelativeBeforeFirst", triangle + "f -5 -6 -7\n", badVertex(4, "-5")),
        fails("BeyondCount", triangle + "f 1 2 9\n", badVertex(4, "9")),
        fails("Zero", triangle + "f 0 1 2\n", badVertex(4, "0")),
        fails("Beyond32Bits", triangle + "f 5555555550 1 2\n", badVertex(4, "5555555550")),
        fails("WrapsTo32BitOne", triangle + "f 1 2 4294967297\n", badVertex(4, "4294967297")),
        fails("Beyond64Bits", triangle + "f 1 2 -99999999999999999999999\n",
              badVertex(4, "-9223372036854775807")),
        fails("OnLaterLine", triangle + "f 1 2\n 3 4\n", badVertex(5, "4")),
        fails("TexcoordWrapsTo32BitOne", triangle + "vt 0 0\nf 1/1 2/4294967297 3/1\n",
              "tarnReadOBJ() failed: \"@/model.obj\", line 5: bad texture coordinate index "
              "4294967297 (the file has 1 texture coordinates)."),
        fails("NormalBeyondCount", triangle + "vn 0 0 1\nf 1//1 2//1 3//2\n",
              "tarnReadOBJ() failed: \"@/model.obj\", line 5: bad normal index 2 "
              "(the file has 1 normals)."),
        fails("FaceBeforeAnyVertex", "f 1 2 3\n",
              "tarnReadOBJ() failed: \"@/model.obj\", line 1: bad vertex index 1 "
              "(the file has 0 vertices)."),
        fails("RelativeBeforeAnyVertex", "f -1 -1 -1\n" + triangle, badVertex(1, "-1")),
        // Positive indices count from the file's first entry, wherever the face stands.
        reads("FaceAheadOfItsVertices", "f 1 2 3\n" + triangle, {3, 0, 0, 1, 1, 0}),

        // Faces of odd sizes
        reads("OneCorner", triangle + "f 1\n", {3, 0, 0, 1, 1, 0},
              [](const TarnModel* m) { expectTriangle(m, 0, 1, 1, 1); }),
        reads("TwoCorners", triangle + "f 1 2\n", {3, 0, 0, 1, 1, 0},
              [](const TarnModel* m) { expectTriangle(m, 0, 1, 2, 2); }),
        reads("TenThousandCorners", repeat("v 1 2 3\n", 10000) + fanOf(10000),
              {10000, 0, 0, 9998, 1, 0},
              [](const TarnModel* m) { expectTriangle(m, 9997, 1, 9999, 10000); }),
        // A backslash does not continue a line: it ends the face.
        reads("BackslashAtLineEnd", triangle + "f 1 2 \\\n3\n", {3, 0, 0, 1, 1, 0},
              [](const TarnModel* m) { expectTriangle(m, 0, 1, 2, 2); }),

        // Files that stop short
        reads("EndsInsideNumber", "v 0 0 0\nv 1 0 0\nv 0 1 0.2", {3, 0, 0, 0, 1, 0},
              [](const TarnModel* m) { EXPECT_EQ(m->vertices[11], 0.2f); }),
        reads("EndsInsideExponent", "v 0 0 0\nv 1 0 0\nv 0 1 2e", {3, 0, 0, 0, 1, 0},
              [](const TarnModel* m) { EXPECT_EQ(m->vertices[11], 2.0f); }),
        reads("EndsInsideFace", triangle + "f 1 2", {3, 0, 0, 1, 1, 0},
              [](const TarnModel* m) { expectTriangle(m, 0, 1, 2, 2); }),
        reads("EndsInsideCorner", triangle + "f 1/", {3, 0, 0, 1, 1, 0},
              [](const TarnModel* m) { expectTriangle(m, 0, 1, 1, 1); }),
        reads("EndsAfterBareGroup", triangle + "g", {3, 0, 0, 0, 1, 0}),
        fails("EndsAfterBareFace", triangle + "f", badVertex(4, "0")),
        reads("EndsAfterBareMtllib", triangle + "mtllib", {3, 0, 0, 0, 1, 0},
              [](const TarnModel* m) { EXPECT_EQ(m->mtllib, nullptr); }),
        reads("EndsAfterBareUsemtl", triangle + "usemtl", {3, 0, 0, 0, 1, 0}),

        // Lines and words of megabytes, without a newline
        reads("LongComment", triangle + "# " + std::string(5 << 20, 'x'), {3, 0, 0, 0, 1, 0}),
        reads("LongGroupName", triangle + "g " + std::string(4 << 20, 'n') + "\nf 1 2 3",
              {3, 0, 0, 1, 2, 0},
              [](const TarnModel* m) { EXPECT_EQ(strlen(m->groups->name), size_t(4) << 20); }),
        reads("LongNumber", "v " + std::string(3 << 20, '1') + " 0 0", {1, 0, 0, 0, 1, 0},
              [](const TarnModel* m) { EXPECT_TRUE(std::isinf(m->vertices[3])); }),
        reads("LongBlankRun", "v 1" + std::string(3 << 20, ' ') + "2 3", {1, 0, 0, 0, 1, 0},
              [](const TarnModel* m) { EXPECT_EQ(m->vertices[5], 3.0f); }),
        fails("LongVertexWord", "v" + longWord,
              "tarnFirstPass(): Unknown token \"v" + longWord + "\"."),
        readsWith("LongMaterialName", "mtllib lib.mtl\nusemtl " + std::string(3 << 20, 'm'),
                  "newmtl " + std::string(3 << 20, 'm'), {0, 0, 0, 0, 1, 2},
                  [](const TarnModel* m) { EXPECT_EQ(m->groups->material, 1u); }),

        // Bytes that are not text
        reads("NulBytes", std::string("v 1 2 3\0 4\n#\0 comment\ng a\0b\nf 1 1 1\n\0\0\n", 36),
              {1, 0, 0, 1, 2, 0}, [](const TarnModel* m) { EXPECT_STREQ(m->groups->name, "a"); }),
        // A NUL ends a group name; the blanks before it go, as at a line's end.
        reads("NulInGroupName", triangle + std::string("g a \0b\nf 1 2 3\n", 12),
              {3, 0, 0, 1, 2, 0}, [](const TarnModel* m) { EXPECT_STREQ(m->groups->name, "a"); }),
        reads("NulStartsGroupName", triangle + std::string("g \0b\nf 1 2 3\n", 10),
              {3, 0, 0, 1, 1, 0},
              [](const TarnModel* m) { EXPECT_STREQ(m->groups->name, "default"); }),
        reads("BinaryGarbage",
              "# " + binaryGarbage() + "\n" + triangle + "\x80\x81\xff\xfe f 1 2 3\n",
              {3, 0, 0, 0, 1, 0}),
        fails("BinaryAfterV", triangle + "v\x01\x02\n",
              "tarnFirstPass(): Unknown token \"v\x01\x02\"."),
        fails("NulAfterV", triangle + std::string("v\0x 1 2 3\n", 10),
              "tarnFirstPass(): Unknown token \"v\"."),
        // Lines that end in a lone carriage return, as old Mac programs wrote them.
        reads("CarriageReturnsOnly", "v 0 0 0\rv 1 0 0\rv 0 1 0\rg a b\rf 1 2 3\r",
              {3, 0, 0, 1, 2, 0}, [](const TarnModel* m) { EXPECT_STREQ(m->groups->name, "a b"); }),
        reads("CarriageReturnNewline", "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3\r\ng a\r\n",
              {3, 0, 0, 1, 2, 0}, [](const TarnModel* m) { EXPECT_STREQ(m->groups->name, "a"); }),

        // Keywords where they do not belong
        reads("FaceOnPositionLine", "v 1 2 3 f 1 2 3\n", {1, 0, 0, 0, 1, 0}),
        reads("GroupOnPositionLine", "v 1 2 3 g x\n", {1, 0, 0, 0, 1, 0}),
        reads("UsemtlOnPositionLine", "v 1 2 3 usemtl x\n", {1, 0, 0, 0, 1, 0}),
        fails("UnknownVertexKeyword", "vp 0.5 0.5\n", "tarnFirstPass(): Unknown token \"vp\"."),

        // Material libraries
        readsWith("ColourBeforeNewmtl", "mtllib lib.mtl\n",
                  "Kd 0.5 0.25 0.125\nnewmtl red\nKd 1 0 0\n", {0, 0, 0, 0, 1, 2},
                  [](const TarnModel* m) {
                      EXPECT_EQ(m->materials[0].diffuse[2], 0.125f);
                      EXPECT_EQ(m->materials[1].diffuse[0], 1.0f);
                  }),
        readsWith("NewmtlOnColourLine", "mtllib lib.mtl\n", "newmtl red\nKd 1 0 0 newmtl hidden\n",
                  {0, 0, 0, 0, 1, 2},
                  [](const TarnModel* m) { EXPECT_STREQ(m->materials[1].name, "red"); }),
        readsWith("MtllibThousandTimes", repeat("mtllib lib.mtl\n", 1000) + "usemtl b\n",
                  "newmtl a\nnewmtl b\n", {0, 0, 0, 0, 1, 3},
                  [](const TarnModel* m) { EXPECT_EQ(m->groups->material, 2u); }),
        readsWith("LibraryOfBinaryGarbage", "mtllib lib.mtl\n",
                  binaryGarbage() + std::string("\n\0newmtl\0x\nKd \xff 1\nNs\0 5\n", 25),
                  {0, 0, 0, 0, 1, 1}),
        fails("MtllibMissing", "mtllib nothing.mtl\n",
              "tarnReadMTL() failed: can't open material file \"@/nothing.mtl\"."),
        fails("MtllibDirectory", "mtllib .\n",
              "tarnReadMTL() failed: can't read material file \"@/.\": Is a directory."),
        fails("MtllibDirectoryAfterGoodOne", "mtllib lib.mtl\nmtllib .\n",
              "tarnReadMTL() failed: can't read material file \"@/.\": Is a directory.",
              "newmtl a\n"),
    };
}

std::string withDir(std::string text, const std::string& dir)
{
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.size()))
        text.replace(at, 1, dir);
    return text;
}

// In a death test's child: keeps only the stream the line must appear on.
void readKeepingOnly(const char* path, bool onStdout)
{
    fflush(stdout);
    int null = open("/dev/null", O_WRONLY);
    if (onStdout) {
        dup2(2, 1);
        dup2(null, 2);
    } else {
        dup2(null, 1);
    }
    tarnReadOBJ(path);
}

class HostileFile : public testing::TestWithParam<Hostile> {};

// Each row's test is named by the row.
template <typename Row> std::string rowName(const testing::TestParamInfo<Row>& param)
{
    return param.param.name;
}

} // namespace

TEST_P(HostileFile, GivesItsOutcome)
{
    const Hostile& row = GetParam();
    TempDir dir;
    std::string path = dir.write("model.obj", row.model);
    if (row.library)
        dir.write("lib.mtl", *row.library);

    // The real-file mode meets every row too: a sound model or a message.
    {
        char realError[512] = "";
        TarnReadOptions options = tarnDefaultReadOptions();
        options.warning = [](void*, const char*) {};
        ModelPtr real(tarnReadOBJWithOptions(path.c_str(), &options, realError, sizeof realError));
        if (real) {
            EXPECT_EQ(fuzz::modelFault(real.get(), true), nullptr);
        } else {
            EXPECT_NE(realError[0], '\0');
        }
    }

    std::string failure = withDir(row.failure, dir.path());
    std::vector<char> error(failure.size() + 256, 'x');
    TarnModel* model = tarnTryReadOBJ(path.c_str(), error.data(), error.size());
    if (row.reads) {
        ASSERT_NE(model, nullptr) << error.data();
        ModelPtr owned(model);
        EXPECT_EQ(fuzz::modelFault(model, true), nullptr);
        EXPECT_EQ(model->vertexcount, row.counts.vertices);
        EXPECT_EQ(model->normalcount, row.counts.normals);
        EXPECT_EQ(model->texcoordcount, row.counts.texcoords);
        EXPECT_EQ(model->trianglecount, row.counts.triangles);
        EXPECT_EQ(model->groupcount, row.counts.groups);
        EXPECT_EQ(model->materialcount, row.counts.materials);
        if (row.check)
            row.check(model);
        return;
    }
    EXPECT_EQ(model, nullptr);
    if (model)
        tarnFreeModel(model);
    EXPECT_EQ(std::string(error.data()), failure);
    EXPECT_EXIT(readKeepingOnly(path.c_str(), row.onStdout), ExitedWithCode(1),
                testing::Eq(failure + "\n"));
}

INSTANTIATE_TEST_SUITE_P(Catalogue, HostileFile, testing::ValuesIn(catalogue()), rowName<Hostile>);

TEST(HostileFile, ModelPathIsADirectory)
{
    TempDir dir;
    char error[512];
    EXPECT_EQ(tarnTryReadOBJ(dir.path().c_str(), error, sizeof error), nullptr);
    EXPECT_EQ(std::string(error),
              "tarnReadOBJ() failed: can't read data file \"" + dir.path() + "\": Is a directory.");
}

namespace {

// A model of extreme or undefined numbers, and how many positions welding
// must leave (0: not checked).
struct Extreme {
    const char* name;
    std::string model;
    unsigned welded;
};

void PrintTo(const Extreme& row, std::ostream* out)
{
    *out << row.name;
}

class ExtremeModel : public testing::TestWithParam<Extreme> {};

} // namespace

// Every processing operation and the writer take any model that was read:
// indices stay in range, arrays keep their promises, nothing reaches outside
// them, and the model written reads back.
TEST_P(ExtremeModel, GoesThroughEveryOperation)
{
    TempDir dir;
    ModelPtr owned = readModelText(dir, GetParam().model);
    ASSERT_TRUE(owned);
    TarnModel* model = owned.get();

    float dimensions[3];
    tarnExtents(model, dimensions);
    tarnFitUnitCube(model);
    tarnScaleBy(model, 3.0f);
    const float offset[3] = {10.0f, -1.0f, 0.5f};
    tarnTranslateBy(model, offset);
    tarnFlipWinding(model);
    EXPECT_EQ(fuzz::modelFault(model, false), nullptr) << "after transforms";
    tarnFaceNormals(model);
    tarnVertexNormals(model, 90.0f);
    EXPECT_EQ(fuzz::modelFault(model, false), nullptr) << "after normals";
    tarnPlanarTexCoords(model);
    EXPECT_EQ(fuzz::modelFault(model, false), nullptr) << "after planar texture coordinates";
    if (model->normals)
        tarnSphereTexCoords(model);
    EXPECT_EQ(fuzz::modelFault(model, false), nullptr) << "after sphere-map coordinates";
    tarnMergeVertices(model, 0.01f);
    EXPECT_EQ(fuzz::modelFault(model, false), nullptr) << "after welding";
    if (GetParam().welded) {
        EXPECT_EQ(model->vertexcount, GetParam().welded);
    }
    tarnExtents(model, dimensions);

    // What is written reads back, numbers that are not finite included.
    for (unsigned int mode : {MODEL_SMOOTH | MODEL_TEXTURE, MODEL_FLAT}) {
        SCOPED_TRACE(mode);
        std::string written = dir.file("written.obj");
        tarnWriteOBJ(model, written.c_str(), mode);
        char error[512] = "";
        ModelPtr back(tarnTryReadOBJ(written.c_str(), error, sizeof error));
        ASSERT_TRUE(back) << error;
        EXPECT_EQ(fuzz::modelFault(back.get(), true), nullptr);
        ASSERT_EQ(back->vertexcount, model->vertexcount);
        EXPECT_EQ(back->trianglecount, model->trianglecount);
        EXPECT_EQ(back->groupcount, model->groupcount);
        for (unsigned int i = 3; i < 3 * (model->vertexcount + 1); ++i)
            EXPECT_TRUE(fuzz::sameWrittenFloat(model->vertices[i], back->vertices[i]))
                << model->vertices[i] << " came back as " << back->vertices[i];
        const float* normals = mode & MODEL_SMOOTH ? model->normals : model->facetnorms;
        unsigned int normalcount = mode & MODEL_SMOOTH ? model->normalcount : model->facetnormcount;
        ASSERT_EQ(back->normalcount, normalcount);
        for (unsigned int i = 3; i < 3 * (normalcount + 1); ++i)
            EXPECT_TRUE(fuzz::sameWrittenFloat(normals[i], back->normals[i]))
                << normals[i] << " came back as " << back->normals[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, ExtremeModel,
    testing::Values(
        Extreme{"NotANumber", "v nan 0 0\nv 0 nan 0\nv 0 0 nan\nv 1 1 1\nf 1 2 3\nf 1 2 4\n", 4},
        Extreme{"Infinite", "v inf 0 0\nv -inf 0 0\nv 0 1 0\nf 1 2 3\nf 3 2 1\n", 0},
        Extreme{"Huge",
                "v -3.4e38 -3.4e38 -3.4e38\nv 3.4e38 3.4e38 3.4e38\nv 3.4e38 -3.4e38 0\n"
                "f 1 2 3\n",
                0},
        Extreme{"Subnormal", "v 1e-45 0 0\nv 0 1e-45 0\nv 0 0 1e-45\nf 1 2 3\n", 0},
        Extreme{"OnePoint", "v 1 1 1\nv 1 1 1\nv 1 1 1\nf 1 2 3\n", 1},
        Extreme{"Collinear", "v 0 0 0\nv 1 0 0\nv 2 0 0\nf 1 2 3\nf 1 1 1\n", 3},
        Extreme{"NoTriangles", "v 1 2 3\nv 4 5 6\n", 2}, Extreme{"Empty", "", 0},
        Extreme{"UndefinedNormalsAndTexcoords",
                "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn nan nan nan\nvn inf 0 0\nvt nan inf\n"
                "f 1/1/1 2/1/2 3/1/1\n",
                3}),
    rowName<Extreme>);

namespace {

// A hostile image file and its outcome: the image read (width, height,
// pixels) or null with the line "path: reason" on standard error and
// width and height left as they were.
struct HostileImage {
    const char* name;
    std::string content;
    int width, height;
    std::string pixels;
    const char* reason;
};

void PrintTo(const HostileImage& row, std::ostream* out)
{
    *out << row.name;
}

HostileImage image(const char* name, std::string content, int width, int height, std::string pixels)
{
    return HostileImage{name, std::move(content), width, height, std::move(pixels), nullptr};
}

HostileImage refused(const char* name, std::string content, const char* reason)
{
    return HostileImage{name, std::move(content), 0, 0, "", reason};
}

const std::string rgb("\x10\x80\xff", 3);

class HostileImageFile : public testing::TestWithParam<HostileImage> {};

} // namespace

TEST_P(HostileImageFile, GivesItsOutcome)
{
    const HostileImage& row = GetParam();
    TempDir dir;
    std::string path = dir.write("image.ppm", row.content);
    int width = -7, height = -9;
    testing::internal::CaptureStderr();
    unsigned char* pixels = tarnLoadPPM(path.c_str(), &width, &height);
    std::string errors = testing::internal::GetCapturedStderr();
    if (!row.reason) {
        ASSERT_NE(pixels, nullptr) << errors;
        EXPECT_EQ(errors, "");
        EXPECT_EQ(width, row.width);
        EXPECT_EQ(height, row.height);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(pixels), size_t(3) * width * height),
                  row.pixels);
        free(pixels);
        return;
    }
    EXPECT_EQ(pixels, nullptr);
    free(pixels);
    EXPECT_EQ(errors, path + ": " + row.reason + "\n");
    EXPECT_EQ(width, -7);
    EXPECT_EQ(height, -9);
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, HostileImageFile,
    testing::Values(
        refused("Empty", "", "Not a raw PPM file"),
        refused("MagicOnly", "P6", "PPM header ends early"),
        refused("HeaderEndsAfterWidth", "P6\n1", "PPM header ends early"),
        refused("HeaderEndsInComment", "P6\n1 1\n# 255", "PPM header ends early"),
        image("CommentsEverywhere", "P6\n# a\n#\n1\n# b\n# c\n1 # d\n#e\n255\n" + rgb, 1, 1, rgb),
        image("LongComment", "P6\n# " + std::string(1000, 'c') + "\n1 1 255\n" + rgb, 1, 1, rgb),
        refused("BeyondAddressSpace", "P6\n2147483647 2147483647\n255\n", "PPM image too large"),
        refused("BeyondInt", "P6\n2147483648 1\n255\n", "PPM width or height out of range"),
        refused("LargerThanItsFile", "P6\n60000 60000\n255\n" + rgb, "PPM pixel data ends early"),
        refused("ZeroWidth", "P6\n0 1\n255\n" + rgb, "PPM width or height out of range"),
        refused("NegativeHeight", "P6\n1 -1\n255\n" + rgb, "PPM width or height out of range"),
        refused("MaxvalZero", "P6\n1 1\n0\n" + rgb, "PPM maximum value out of range"),
        image("MaxvalOne", "P6\n1 1\n1\n" + std::string("\x00\x01\x05", 3), 1, 1,
              std::string("\x00\xff\xff", 3)),
        image("Maxval255", "P6\n1 1\n255\n" + rgb, 1, 1, rgb),
        image("Maxval256", "P6\n1 1\n256\n" + std::string("\x01\x00\x00\x80\x00\x00", 6), 1, 1,
              std::string("\xff\x80\x00", 3)),
        image("Maxval65535", "P6\n1 1\n65535\n" + std::string("\xff\xff\x80\x00\x00\x00", 6), 1, 1,
              std::string("\xff\x80\x00", 3)),
        refused("Maxval65536", "P6\n1 1\n65536\n" + rgb, "PPM maximum value out of range"),
        refused("ShortPixelBlock", "P6\n2 1\n255\n" + rgb, "PPM pixel data ends early"),
        refused("ShortWidePixelBlock", "P6\n1 1\n65535\n" + rgb, "PPM pixel data ends early"),
        refused("BinaryGarbage", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "Not a raw PPM file")),
    rowName<HostileImage>);
