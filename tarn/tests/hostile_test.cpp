// hostile_test.cpp: a catalogue of hostile files, each with the outcome the readers must give.
#include "support.h"

#include "checks.h"
#include "faults.h"
#include "read_faults.h"

#include "internal.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <optional>
#include <sys/stat.h>
#include <vector>

using testing::ExitedWithCode;

namespace {

// Reserves the whole length first, so that the thousands of appends don't reallocate. Zero times
// gives an empty string.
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
    // A file without a "g" line still counts one group. Materials are 0 without a library; with
    // one, the count is one more than its newmtl lines, because entry 0 is there before any of
    // them.
    unsigned vertices, normals, texcoords, triangles, groups, materials;
};

// One hostile model file (model.obj), with the library it may name (lib.mtl)
// and the outcome: the model read with its counts (and a closer check), or
// the failure message ("@" stands for the directory) that tarnTryReadOBJ
// returns and that tarnReadOBJ prints on its stream before it ends the
// process with status 1. The real-file mode must give a sound model or a
// message, and where the row says so, that message or a model that passes
// realCheck.
struct Hostile {
    const char* name;
    std::string model;
    std::optional<std::string> library;
    bool reads;
    Counts counts;
    std::function<void(const TarnModel*)> check;
    std::string failure;
    bool onStdout;
    std::string realFailure = "";
    std::function<void(const TarnModel*)> realCheck = nullptr;
};

Hostile reads(const char* name, std::string model, Counts counts,
              std::function<void(const TarnModel*)> check = nullptr)
{
    return Hostile{name, std::move(model), std::nullopt, true, counts, std::move(check), "", false};
}

// Builds on reads() and adds only the library, so the defaults of a row that reads are set in one
// place.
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
    // rfind with position 0 can match only at the start, which makes this a prefix test. A message
    // that merely contains the words further on stays on standard error.
    bool onStdout = failure.rfind("tarnFirstPass()", 0) == 0;
    return Hostile{name, std::move(model), std::move(library), false,
                   {},   nullptr,          std::move(failure), onStdout};
}

Hostile realFails(Hostile row, std::string failure)
{
    row.realFailure = std::move(failure);
    return row;
}

Hostile realReads(Hostile row, std::function<void(const TarnModel*)> check)
{
    row.realCheck = std::move(check);
    return row;
}

// text as UTF-16, little-endian, after its byte order mark.
std::string utf16(const std::string& text)
{
    std::string wide = "\xFF\xFE";
    for (char c : text)
        wide += std::string{c, '\0'};
    return wide;
}

// The index is passed as text because some rows name numbers that no int holds, such as
// 5555555550. The count of 3 is fixed, so this fits only models with the three positions of
// triangle.
std::string badVertex(int line, const std::string& index)
{
    return "tarnReadOBJ() failed: \"@/model.obj\", line " + std::to_string(line) +
           ": bad vertex index " + index + " (the file has 3 vertices).";
}

// The ASSERT leaves this function before an index past the array is used; the caller's test goes
// on, marked as failed.
void expectTriangle(const TarnModel* model, unsigned i, unsigned a, unsigned b, unsigned c)
{
    ASSERT_LT(i, model->trianglecount);
    const unsigned* v = model->triangles[i].vertexidx;
    EXPECT_EQ(v[0], a);
    EXPECT_EQ(v[1], b);
    EXPECT_EQ(v[2], c);
}

// fanOf(4) gives "f 1 2 3 4\n". A face of n corners becomes n - 2 triangles that share corner 1,
// so 10000 corners make 9998, the last being 1, 9999, 10000.
std::string fanOf(int corners)
{
    std::string face = "f";
    for (int i = 1; i <= corners; ++i)
        face += " " + std::to_string(i);
    return face + "\n";
}

// The same bytes on each run. As 131 is odd, any 256 consecutive steps give all 256 byte values,
// line ends included. Byte 10 is followed by 141 and byte 13 by 144, so no line begun inside the
// garbage starts with a keyword.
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
    const std::string nulBytes = "@/model.obj: holds NUL bytes: not an OBJ text file";
    // Built in place and moved out: a list that initialises a vector is copied.
    Hostile built[] = {
        // Indices
        fails("RelativeBeforeFirst", triangle + "f -5 -6 -7\n", badVertex(4, "-5")),
        fails("BeyondCount", triangle + "f 1 2 9\n", badVertex(4, "9")),
        fails("Zero", triangle + "f 0 1 2\n", badVertex(4, "0")),
        fails("Beyond32Bits", triangle + "f 5555555550 1 2\n", badVertex(4, "5555555550")),
        fails("WrapsTo32BitOne", triangle + "f 1 2 4294967297\n", badVertex(4, "4294967297")),
        // Indices beyond 64 bits are told as written.
        realFails(fails("Beyond64Bits", triangle + "f 1 2 -99999999999999999999999\n",
                        badVertex(4, "-99999999999999999999999")),
                  "@/model.obj:4: face names position -99999999999999999999999, only 3 come "
                  "before it"),
        realFails(fails("Beyond63Bits", triangle + "f 1 2 18446744073709551615\n",
                        badVertex(4, "18446744073709551615")),
                  "@/model.obj:4: face names position 18446744073709551615, the file has 3"),
        realFails(fails("NormalBeyond64Bits",
                        triangle + "vn 0 0 1\nf 1//1 2//1 3//+99999999999999999999\n",
                        "tarnReadOBJ() failed: \"@/model.obj\", line 5: bad normal index "
                        "+99999999999999999999 (the file has 1 normals)."),
                  "@/model.obj:5: face names normal +99999999999999999999, the file has 1"),
        fails("OnLaterLine", triangle + "f 1 2\n 3 4\n", badVertex(5, "4")),
        // The strict dialect skips polylines and points; the real-file one
        // checks their indices as a face's.
        realFails(reads("PolylineBeyondCount", triangle + "l 1 9\n", {3, 0, 0, 0, 1, 0}),
                  "@/model.obj:4: polyline names position 9, the file has 3"),
        realFails(reads("PointsRelativeBeforeFirst", triangle + "p -4\n", {3, 0, 0, 0, 1, 0}),
                  "@/model.obj:4: point line names position -4, only 3 come before it"),
        realFails(reads("PolylineTexcoordWithoutAny", triangle + "l 1/1 2/1\n", {3, 0, 0, 0, 1, 0}),
                  "@/model.obj:4: polyline names texture coordinate 1, the file has 0"),
        realFails(reads("PolylineBeyond64Bits", triangle + "l 1 99999999999999999999999\n",
                        {3, 0, 0, 0, 1, 0}),
                  "@/model.obj:4: polyline names position 99999999999999999999999, the file "
                  "has 3"),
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
        fails("NormalWithoutNormals", triangle + "f 1//1 2//1 3//1\n",
              "tarnReadOBJ() failed: \"@/model.obj\", line 4: bad normal index 1 "
              "(the file has 0 normals)."),
        fails("TexcoordBeyondCount", triangle + "vt 0 0\nf 1/1 2/2 3/1\n",
              "tarnReadOBJ() failed: \"@/model.obj\", line 5: bad texture coordinate index 2 "
              "(the file has 1 texture coordinates)."),
        fails("AfterBlankLines", triangle + "\n\nf 1 2 3\n4\n", badVertex(7, "4")),
        // Positive indices count from the file's first entry, wherever the face stands.
        reads("FaceAheadOfItsVertices", "f 1 2 3\n" + triangle, {3, 0, 0, 1, 1, 0}),
        // A word the counting finds refused beats an index that filling would refuse before it.
        fails("BadIndexBeforeUnknownWord", triangle + "f 1 2 0\nvx 1\n",
              "tarnFirstPass(): Unknown token \"vx\"."),
        // Groups that take turns keep their own triangles as their lists grow.
        reads("GroupsTakingTurns", triangle + repeat("g b\nf 1 2 3\ng a\nf -1 -2 -3\n", 1500),
              {3, 0, 0, 3000, 3, 0},
              [](const TarnModel* m) {
                  const TarnGroup* a = m->groups;
                  const TarnGroup* b = a->next;
                  ASSERT_STREQ(a->name, "a");
                  ASSERT_STREQ(b->name, "b");
                  ASSERT_EQ(a->trianglecount, 1500u);
                  ASSERT_EQ(b->trianglecount, 1500u);
                  EXPECT_EQ(a->triangleidx[1499], 2999u);
                  EXPECT_EQ(b->triangleidx[1499], 2998u);
                  expectTriangle(m, 2999, 3, 2, 1);
              }),

        // The first corner's word decides the face's form: any "//" in it
        // makes it position//normal.
        reads("FirstCornerEndsInSlash", triangle + "vt 0 0\nf 1/1/ 2/1/ 3/1/\n", {3, 0, 1, 1, 1, 0},
              [](const TarnModel* m) { EXPECT_EQ(m->triangles[0].texcoordidx[0], 1u); }),
        fails("FirstCornerDoubleSlashLate", triangle + "vn 0 0 1\nf 1/1//1 2//1 3//1\n",
              "tarnReadOBJ() failed: \"@/model.obj\", line 5: bad normal index 0 "
              "(the file has 1 normals)."),
        fails("FirstCornerTrailingDoubleSlash", triangle + "f 1// 2 3\n",
              "tarnReadOBJ() failed: \"@/model.obj\", line 4: bad normal index 0 "
              "(the file has 0 normals)."),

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
        // A backslash at the file's end joins no line to the face.
        realReads(reads("EndsAfterBackslash", triangle + "f 1 2 3 \\", {3, 0, 0, 1, 1, 0},
                        [](const TarnModel* m) { expectTriangle(m, 0, 1, 2, 3); }),
                  [](const TarnModel* m) { expectTriangle(m, 0, 1, 2, 3); }),
        fails("EndsAfterBareFace", triangle + "f", badVertex(4, "0")),
        fails("BareFace", triangle + "f\n", badVertex(4, "0")),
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

        // Bytes that are not text. The real-file mode refuses any NUL byte.
        realFails(reads("NulBytes",
                        std::string("v 1 2 3\0 4\n#\0 comment\ng a\0b\nf 1 1 1\n\0\0\n", 36),
                        {1, 0, 0, 1, 2, 0},
                        [](const TarnModel* m) { EXPECT_STREQ(m->groups->name, "a"); }),
                  nulBytes),
        // A NUL ends a group name; the blanks before it go, as at a line's end.
        realFails(reads("NulInGroupName", triangle + std::string("g a \0b\nf 1 2 3\n", 12),
                        {3, 0, 0, 1, 2, 0},
                        [](const TarnModel* m) { EXPECT_STREQ(m->groups->name, "a"); }),
                  nulBytes),
        realFails(reads("NulStartsGroupName", triangle + std::string("g \0b\nf 1 2 3\n", 10),
                        {3, 0, 0, 1, 1, 0},
                        [](const TarnModel* m) { EXPECT_STREQ(m->groups->name, "default"); }),
                  nulBytes),
        realFails(reads("BinaryGarbage",
                        "# " + binaryGarbage() + "\n" + triangle + "\x80\x81\xff\xfe f 1 2 3\n",
                        {3, 0, 0, 0, 1, 0}),
                  nulBytes),
        // A program's start: a strict read takes it for an empty model.
        realFails(reads("ElfBinary",
                        std::string("\x7f"
                                    "ELF\x02\x01\x01\0\0\0\0\0\n\x03\0>\0",
                                    17),
                        {0, 0, 0, 0, 1, 0}),
                  nulBytes),
        // Found in a block read after the first lines were read.
        realFails(reads("NulAfterFirstMiB",
                        triangle + "# " + std::string(3 << 20, 'x') + std::string("\n\0", 2),
                        {3, 0, 0, 0, 1, 0}),
                  nulBytes),
        // Lines that begin with no OBJ keyword at all, where an empty file, a
        // file of comments, or one of skipped OBJ lines is an empty model.
        realFails(
            reads("NoObjLine", "hello world\n\x89PNG\r\n\x1a\nIHDR \x80\x80\n", {0, 0, 0, 0, 1, 0}),
            "@/model.obj: no line reads as OBJ"),
        realReads(reads("EmptyFile", "", {0, 0, 0, 0, 1, 0}),
                  [](const TarnModel* m) { EXPECT_EQ(m->vertexcount, 0u); }),
        realReads(reads("OnlyComments", "# a\n\n  # b\n", {0, 0, 0, 0, 1, 0}),
                  [](const TarnModel* m) { EXPECT_EQ(m->vertexcount, 0u); }),
        realReads(reads("OnlySkippedObjLines", "cstype bspline\nhello\n", {0, 0, 0, 0, 1, 0}),
                  [](const TarnModel* m) { EXPECT_EQ(m->vertexcount, 0u); }),
        realReads(reads("OneObjLineAmongUnknown", "hello\nworld\ng a\nhello\n", {0, 0, 0, 0, 2, 0}),
                  [](const TarnModel* m) { EXPECT_EQ(m->groupcount, 2u); }),
        fails("BinaryAfterV", triangle + "v\x01\x02\n",
              "tarnFirstPass(): Unknown token \"v\x01\x02\"."),
        fails("NulAfterV", triangle + std::string("v\0x 1 2 3\n", 10),
              "tarnFirstPass(): Unknown token \"v\"."),
        // Text in wide characters, named by its byte order mark.
        realFails(fails("Utf16", utf16(triangle + "f 1 2 3\n"),
                        "tarnReadOBJ() failed: \"@/model.obj\" is UTF-16 text; OBJ files are "
                        "read as UTF-8."),
                  "@/model.obj: the file is UTF-16 text; OBJ files are read as UTF-8"),
        realFails(fails("Utf16BigEndian",
                        std::string("\xFE\xFF\0v\0 \0"
                                    "1\0\n",
                                    10),
                        "tarnReadOBJ() failed: \"@/model.obj\" is UTF-16 text; OBJ files are "
                        "read as UTF-8."),
                  "@/model.obj: the file is UTF-16 text; OBJ files are read as UTF-8"),
        realFails(fails("Utf32", std::string("\xFF\xFE\0\0v\0\0\0\n\0\0\0", 12),
                        "tarnReadOBJ() failed: \"@/model.obj\" is UTF-32 text; OBJ files are "
                        "read as UTF-8."),
                  "@/model.obj: the file is UTF-32 text; OBJ files are read as UTF-8"),
        realFails(fails("Utf32BigEndian", std::string("\0\0\xFE\xFF\0\0\0v\0\0\0\n", 12),
                        "tarnReadOBJ() failed: \"@/model.obj\" is UTF-32 text; OBJ files are "
                        "read as UTF-8."),
                  "@/model.obj: the file is UTF-32 text; OBJ files are read as UTF-8"),
        // Lines that end in a lone carriage return, as old Mac programs wrote them.
        reads("CarriageReturnsOnly", "v 0 0 0\rv 1 0 0\rv 0 1 0\rg a b\rf 1 2 3\r",
              {3, 0, 0, 1, 2, 0}, [](const TarnModel* m) { EXPECT_STREQ(m->groups->name, "a b"); }),
        reads("CarriageReturnNewline", "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3\r\ng a\r\n",
              {3, 0, 0, 1, 2, 0}, [](const TarnModel* m) { EXPECT_STREQ(m->groups->name, "a"); }),
        // A lone carriage return ends a line wherever it stands.
        reads("CarriageReturnAmongNewlines", "v 0 0 0\nv 1 0 0\rv 0 1 0\r\ng a\rb\nf 1 2 3\n",
              {3, 0, 0, 1, 2, 0}, [](const TarnModel* m) { EXPECT_STREQ(m->groups->name, "a"); }),
        reads("CarriageReturnsAfterFirstMiB",
              "# " + std::string(2 << 20, 'x') + "\nv 0 0 0\rv 1 0 0\rv 0 1 0\rf 1 2 3\r",
              {3, 0, 0, 1, 1, 0}),
        reads("CarriageReturnEndsReadBlock",
              "v 0 0 0\n# " + std::string((1 << 20) - 11, 'x') + "\rv 1 0 0\nv 0 1 0\nf 1 2 3\n",
              {3, 0, 0, 1, 1, 0}),
        fails("LinesCountedByCarriageReturns", "v 0 0 0\rv 1 0 0\r\nv 0 1 0\n\r\rf 1 2 9\n",
              badVertex(6, "9")),
        // The pair across the reader's first block is one line end.
        fails("CarriageReturnNewlineAcrossReadBlock",
              "# " + std::string((1 << 20) - 3, 'x') + "\r\n" + triangle + "f 1 2 9\n",
              badVertex(5, "9")),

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
        // Only the real-file mode refuses a library in wide characters.
        realFails(readsWith("LibraryInUtf16", "mtllib lib.mtl\n", utf16("newmtl red\n"),
                            {0, 0, 0, 0, 1, 1}),
                  "@/lib.mtl: the file is UTF-16 text; MTL files are read as UTF-8"),
        // The real-file mode reads a library once, however it is named.
        realReads(readsWith("LibraryNamedManyWays",
                            "mtllib lib.mtl\nmtllib ./lib.mtl\nmtllib .//lib.mtl\nusemtl a\n",
                            "newmtl a\n", {0, 0, 0, 0, 1, 2}),
                  [](const TarnModel* m) { EXPECT_EQ(m->materialcount, 2u); }),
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
    return std::vector<Hostile>(std::make_move_iterator(std::begin(built)),
                                std::make_move_iterator(std::end(built)));
}

// Replaces each "@" by the directory. The search resumes behind the inserted text, so a directory
// that itself holds an "@" is not expanded again and the loop ends.
std::string withDir(std::string text, const std::string& dir)
{
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.size()))
        text.replace(at, 1, dir);
    return text;
}

// In a death test's child: keeps only the stream the line must appear on.
void readKeepingOnly(const char* path, bool onStdout)
{
    // The child inherits what the parent left in stdout's buffer. Written out after descriptor 1
    // is redirected, that text could land in the output that the death test compares.
    fflush(stdout);
    int null = open("/dev/null", O_WRONLY);
    if (onStdout) {
        // A death test matches what arrives on descriptor 2. Standard output must be pointed there
        // before descriptor 2 is replaced; in the other order both streams would end in /dev/null.
        dup2(2, 1);
        dup2(null, 2);
    } else {
        // Standard error is already the matched stream. A message printed on standard output
        // instead is lost here, so the comparison fails.
        dup2(null, 1);
    }
    // Expected to end the process with status 1. If it returns, the death test fails.
    tarnReadOBJ(path);
}

// The catalogue, built once: its rows hold megabytes of text, which every
// test process would otherwise copy for each of its tests at start-up.
const std::vector<Hostile>& rows()
{
    static const std::vector<Hostile> built = catalogue();
    return built;
}

// A row of rows() by its index.
class HostileFile : public testing::TestWithParam<size_t> {};

// Each row's test is named by the row.
template <typename Row> std::string rowName(const testing::TestParamInfo<Row>& param)
{
    // GoogleTest takes only letters, digits and underscores here and needs the names to differ
    // within one instantiation, so this holds for the name of each row.
    return param.param.name;
}

} // namespace

TEST_P(HostileFile, GivesItsOutcome)
{
    const Hostile& row = rows()[GetParam()];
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
        if (!row.realFailure.empty()) {
            EXPECT_EQ(real, nullptr);
            EXPECT_EQ(std::string(realError), withDir(row.realFailure, dir.path()));
        }
        if (row.realCheck) {
            ASSERT_NE(real, nullptr) << realError;
            row.realCheck(real.get());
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

// ctest runs every test in a process of its own, named exactly by
// --gtest_filter: a process for a test outside the catalogue registers no
// rows, and so builds no catalogue.
size_t rowsToRegister()
{
    const std::string filter = GTEST_FLAG_GET(filter);
    bool exact = filter.find_first_of("*?:-") == std::string::npos;
    return exact && filter.rfind("Catalogue/HostileFile.", 0) != 0 ? 0 : rows().size();
}

INSTANTIATE_TEST_SUITE_P(Catalogue, HostileFile, testing::Range(size_t(0), rowsToRegister()),
                         [](const testing::TestParamInfo<size_t>& param) {
                             return std::string(rows()[param.param].name);
                         });

// Every row read from memory, its library given from the disk, gives what
// the file gives, in both modes: the model, each warning and each message.
// (A directory named as a library is no bytes: it is left out.)
TEST(HostileFile, FromMemoryAsFromItsFile)
{
    for (const Hostile& row : rows()) {
        TempDir dir;
        std::string path = dir.write("model.obj", row.model);
        if (row.library)
            dir.write("lib.mtl", *row.library);
        for (bool strict : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (strict ? " (strict)" : " (real-file)"));
            fuzz::Reading file = fuzz::readWith(path, 1, strict);
            fuzz::Reading memory = fuzz::readFromMemoryWith(path, 1, strict);
            ModelPtr fileModel(file.model), memoryModel(memory.model);
            bool directory = file.error.find("Is a directory") != std::string::npos;
            for (const std::string& warning : file.warnings)
                directory |= warning.find("Is a directory") != std::string::npos;
            if (!directory) {
                EXPECT_EQ(fuzz::readingDifference(file, memory), "");
            }
        }
    }
}

// Shares its suite name with the fixture of the catalogue without a clash, because the
// parameterised tests are registered under the prefix "Catalogue/".
TEST(HostileFile, ModelFileMissing)
{
    TempDir dir;
    std::string missing = dir.file("missing.obj");
    std::string failure = "tarnReadOBJ() failed: can't open data file \"" + missing + "\".";
    char error[512];
    EXPECT_EQ(tarnTryReadOBJ(missing.c_str(), error, sizeof error), nullptr);
    EXPECT_EQ(std::string(error), failure);
    EXPECT_EXIT(readKeepingOnly(missing.c_str(), false), ExitedWithCode(1),
                testing::Eq(failure + "\n"));
}

TEST(HostileFile, ModelPathIsADirectory)
{
    TempDir dir;
    char error[512];
    // A directory is reported as "can't read" with the system's reason, while a missing file is
    // reported as "can't open".
    EXPECT_EQ(tarnTryReadOBJ(dir.path().c_str(), error, sizeof error), nullptr);
    EXPECT_EQ(std::string(error),
              "tarnReadOBJ() failed: can't read data file \"" + dir.path() + "\": Is a directory.");
}

// A comment line beyond the longest line the readers hold, in the model
// and in its library: sparse files, read as zeros.
TEST(HostileFile, CommentLongerThanAnyLineIsSkipped)
{
    TempDir dir;
    const off_t longest = off_t(256) << 20;
    // The model's comment is of "x": the real-file mode refuses NUL bytes
    // in a model, wherever they stand.
    auto writeLong = [&](const char* name, const std::string& head, const std::string& tail,
                         bool sparse) {
        std::string path = dir.write(name, head);
        FILE* file = fopen(path.c_str(), "ab");
        ASSERT_NE(file, nullptr);
        if (sparse) {
            ASSERT_EQ(truncate(path.c_str(), longest + 4096), 0);
        } else {
            const std::string block(1 << 20, 'x');
            for (off_t written = 0; written < longest + 4096; written += off_t(block.size()))
                ASSERT_EQ(fwrite(block.data(), 1, block.size(), file), block.size());
        }
        fputs(tail.c_str(), file);
        fclose(file);
    };
    writeLong("model.obj", "mtllib lib.mtl\n" + triangle + "  # ", " \\\r\nusemtl red\nf 1 2 3\n",
              false);
    writeLong("lib.mtl", "#", "\nnewmtl red\nKd 1 0 0\n", true);
    std::string path = dir.file("model.obj");
    char error[512] = "";
    ModelPtr strict(tarnTryReadOBJ(path.c_str(), error, sizeof error));
    TarnReadOptions options = tarnDefaultReadOptions();
    options.warning = [](void*, const char*) {};
    ModelPtr real(tarnReadOBJWithOptions(path.c_str(), &options, error, sizeof error));
    for (const TarnModel* model : {strict.get(), real.get()}) {
        ASSERT_NE(model, nullptr) << error;
        EXPECT_EQ(model->vertexcount, 3u);
        ASSERT_EQ(model->trianglecount, 1u);
        expectTriangle(model, 0, 1, 2, 3);
        ASSERT_EQ(model->materialcount, 2u);
        EXPECT_EQ(model->materials[1].diffuse[1], 0.0f);
        EXPECT_EQ(tarnTriangleMaterial(model, model->groups, 0), 1u);
    }
}

namespace {

// A model of extreme or undefined numbers, and how many positions welding
// must leave (0: not checked).
struct Extreme {
    const char* name;
    std::string model;
    // Counts the positions left by tarnMergeVertices with a distance of 0.01, after the model has
    // been fitted to the unit cube and scaled by 3, so it refers to that size and not to the
    // file's coordinates.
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
    // The dimensions are not compared with anything; the call is here to run on extreme input, and
    // again at the end on the welded arrays.
    tarnExtents(model, dimensions);
    tarnFitUnitCube(model);
    tarnScaleBy(model, 3.0f);
    const float offset[3] = {10.0f, -1.0f, 0.5f};
    tarnTranslateBy(model, offset);
    tarnFlipWinding(model);
    EXPECT_EQ(fuzz::modelFault(model, false), nullptr) << "after transforms";
    // Facet normals come first because tarnVertexNormals works from them. The models in this
    // catalogue reach it in any state, down to one with no vertices or triangles.
    tarnFaceNormals(model);
    tarnVertexNormals(model, 90.0f);
    EXPECT_EQ(fuzz::modelFault(model, false), nullptr) << "after normals";
    tarnPlanarTexCoords(model);
    EXPECT_EQ(fuzz::modelFault(model, false), nullptr) << "after planar texture coordinates";
    // Sphere-map coordinates are made from normals, and a model may have none at this point. The
    // check after it then looks at the planar coordinates once more.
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
        // An empty string means that no difference was found; otherwise the string itself
        // describes the fault in the test's output.
        EXPECT_EQ(fuzz::readBackFault(model, dir.file("written.obj"), mode), "");
    }
}

// NotANumber keeps its four positions, since a NaN compares equal to nothing and so has no
// neighbour to weld with. In Huge, the extent from -3.4e38 to 3.4e38 is 6.8e38, past the largest
// float of about 3.403e38, and overflows to infinity. Collinear and OnePoint have triangles
// without area, whose cross product is zero and gives no direction to normalise; OnePoint's three
// equal positions weld to one.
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
    // Null marks a row whose image reads. Otherwise it is the text after "path: ", and the size
    // and pixels of the row are not looked at.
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

// The zero size is only a filler: for a refused image the test expects the caller's own values
// back.
HostileImage refused(const char* name, std::string content, const char* reason)
{
    return HostileImage{name, std::move(content), 0, 0, "", reason};
}

// One pixel at one byte a sample. The same three bytes are half a pixel when the maximum value is
// above 255, which ShortWidePixelBlock relies on.
const std::string rgb("\x10\x80\xff", 3);

class HostileImageFile : public testing::TestWithParam<HostileImage> {};

} // namespace

TEST_P(HostileImageFile, GivesItsOutcome)
{
    const HostileImage& row = GetParam();
    TempDir dir;
    std::string path = dir.write("image.ppm", row.content);
    // Negative starting values that no image can have, so a refused read that writes to either of
    // them is noticed.
    int width = -7, height = -9;
    // Standard error is collected around the one call, and the capture is closed before any ASSERT
    // could leave the test with it still open.
    testing::internal::CaptureStderr();
    unsigned char* pixels = tarnLoadPPM(path.c_str(), &width, &height);
    std::string errors = testing::internal::GetCapturedStderr();
    if (!row.reason) {
        ASSERT_NE(pixels, nullptr) << errors;
        EXPECT_EQ(errors, "");
        EXPECT_EQ(width, row.width);
        EXPECT_EQ(height, row.height);
        // The product is taken in size_t, starting from the 3, and the explicit length keeps zero
        // bytes in the comparison.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(pixels), size_t(3) * width * height),
                  row.pixels);
        // The buffer belongs to the caller and is released with free. The checks before it are
        // EXPECTs, which don't leave the test, so it is reached even when they fail.
        free(pixels);
        return;
    }
    EXPECT_EQ(pixels, nullptr);
    free(pixels);
    EXPECT_EQ(errors, path + ": " + row.reason + "\n");
    EXPECT_EQ(width, -7);
    EXPECT_EQ(height, -9);
}

// The counterpart of the test above for tarnTryLoadPPM: nothing may appear on standard error, the
// reason goes into the buffer without a newline, and the file's maximum value is returned as well.
TEST_P(HostileImageFile, GivesTheSameOutcomeSilentlyWhenTried)
{
    const HostileImage& row = GetParam();
    TempDir dir;
    std::string path = dir.write("image.ppm", row.content);
    int width = -7, height = -9, maxvalue = -5;
    char error[512] = "";
    testing::internal::CaptureStderr();
    void* pixels = tarnTryLoadPPM(path.c_str(), &width, &height, &maxvalue, error, sizeof error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    if (!row.reason) {
        ASSERT_NE(pixels, nullptr) << error;
        EXPECT_EQ(width, row.width);
        EXPECT_EQ(height, row.height);
        // A row's pixels are given in 8 bits a sample. Above 255 the returned samples are wider,
        // so the bytes can't be compared with the row's.
        if (maxvalue <= 255) {
            EXPECT_EQ(std::string(static_cast<char*>(pixels), size_t(3) * width * height),
                      row.pixels);
        }
        free(pixels);
        return;
    }
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(error, path + ": " + row.reason);
    // -7 - 9 - 5 is -21: one comparison for the three values that a refused read must leave alone.
    EXPECT_EQ(width + height + maxvalue, -21);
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
        refused("BinaryGarbage", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "Not a raw PPM file"),
        refused("TextVariant", "P3\n1 1\n255\n1 2 3\n", "Not a raw PPM file"),
        refused("Greyscale", "P5\n1 1\n255\nx", "Not a raw PPM file"),
        refused("LowerCaseMagic", "p6\n1 1\n255\nxyz", "Not a raw PPM file"),
        refused("HeaderEndsBeforeMaxval", "P6\n2 1\n", "PPM header ends early"),
        refused("HeaderOnlyComment", "P6\n# only a comment\n", "PPM header ends early"),
        // Numbers on the magic line are not read; the pixels hold no more.
        refused("NumbersOnMagicLine", "P6 1 1 255\nxyz", "PPM header ends early"),
        refused("ZeroHeight", "P6\n1 0 255\n", "PPM width or height out of range"),
        refused("NegativeWidth", "P6\n-2 1 255\nxyzxyz", "PPM width or height out of range"),
        refused("BeyondInt64", "P6\n99999999999999999999 1 255\n",
                "PPM width or height out of range"),
        refused("NegativeMaxval", "P6\n1 1 -255\nxyz", "PPM maximum value out of range"),
        refused("NoPixels", "P6\n1 1 255\n", "PPM pixel data ends early")),
    rowName<HostileImage>);

// Files that are no regular files are refused at once: reading a FIFO or a
// device would wait for a writer, or never end.
TEST(HostileFile, SpecialFilesAreRefused)
{
    TempDir dir;
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string library = dir.write("library.obj", "mtllib fifo\n");
    std::string device = dir.write("device.obj", "mtllib ../../dev/zero\n");
    struct Case {
        std::string path, failure;
    } cases[] = {
        {fifo, "tarnReadOBJ() failed: can't read data file \"" + fifo + "\": not a regular file."},
        {"/dev/zero",
         "tarnReadOBJ() failed: can't read data file \"/dev/zero\": not a regular file."},
        {"/dev/null",
         "tarnReadOBJ() failed: can't read data file \"/dev/null\": not a regular file."},
        {library,
         "tarnReadMTL() failed: can't read material file \"" + fifo + "\": not a regular file."},
        {device, "tarnReadMTL() failed: can't read material file \"" + dir.path() +
                     "/../../dev/zero\": not a regular file."},
    };
    // The image reader refuses them too, except standard input (which may
    // well be /dev/null here).
    std::string fifoImage = dir.file("fifo.ppm");
    ASSERT_EQ(mkfifo(fifoImage.c_str(), 0600), 0);
    const char* images[] = {fifoImage.c_str(), "/dev/zero"};
    alarm(60); // a reader that waits ends the test instead of hanging it
    for (const Case& c : cases) {
        char error[512] = "";
        EXPECT_EQ(tarnTryReadOBJ(c.path.c_str(), error, sizeof error), nullptr) << c.path;
        EXPECT_EQ(std::string(error), c.failure);
    }
    for (const char* image : images) {
        std::string failure = std::string(image) + ": not a regular file";
        int width = -7, height = -9, maxvalue = -5;
        char error[512] = "";
        EXPECT_EQ(tarnTryLoadPPM(image, &width, &height, &maxvalue, error, sizeof error), nullptr);
        EXPECT_EQ(std::string(error), failure);
        testing::internal::CaptureStderr();
        EXPECT_EQ(tarnLoadPPM(image, &width, &height), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), failure + "\n");
        EXPECT_EQ(width + height + maxvalue, -21);
    }
    alarm(0);
    EXPECT_EXIT(readKeepingOnly(fifo.c_str(), false), ExitedWithCode(1),
                testing::Eq(cases[0].failure + "\n"));
}

namespace {

// A stream over text in memory.
FILE* memoryStream(const std::string& text)
{
    // The stream reads directly from the string's memory, so the string must outlive it. The
    // const_cast only satisfies the signature: mode "r" doesn't write.
    return fmemopen(const_cast<char*>(text.data()), text.size(), "r");
}

// Runs the counting pass over one text and the filling pass over another,
// with the arrays allocated in between at the counted sizes, as a program
// that runs the passes itself does.
TarnModel* passes(const std::string& counted, const std::string& filled)
{
    // Zeroed, so counts start at 0 and arrays that are not allocated stay null. The model, its
    // path and its arrays come from malloc's family because tarnFreeModel releases them.
    TarnModel* model = static_cast<TarnModel*>(calloc(1, sizeof(TarnModel)));
    model->path = strdup("model.obj");
    FILE* stream = memoryStream(counted);
    tarnFirstPass(model, stream);
    fclose(stream);
    // Entries count from 1 and entry 0 is unused, hence the extra one: 3 positions take 12 floats,
    // and position 3 lies at 9 to 11. Normals and texture coordinates follow the same rule but
    // stay null when none were counted.
    model->vertices = static_cast<float*>(calloc(3 * (model->vertexcount + 1), sizeof(float)));
    if (model->normalcount)
        model->normals = static_cast<float*>(calloc(3 * (model->normalcount + 1), sizeof(float)));
    if (model->texcoordcount)
        model->texcoords =
            static_cast<float*>(calloc(2 * (model->texcoordcount + 1), sizeof(float)));
    // Triangles count from 0. The extra entry keeps the request above zero bytes for a model
    // without faces.
    model->triangles =
        static_cast<TarnTriangle*>(calloc(model->trianglecount + 1, sizeof(TarnTriangle)));
    stream = memoryStream(filled);
    // Ends the process when the text doesn't match the counts, so a caller that expects this must
    // run passes() in a death test.
    tarnFillPass(model, stream);
    fclose(stream);
    return model;
}

struct TwoTexts {
    const char* name;
    std::string counted, filled;
    // True when the filling text gives the counts that the counting text gave, in total and group
    // by group.
    bool reads;
};

void PrintTo(const TwoTexts& row, std::ostream* out)
{
    *out << row.name;
}

class PassesDisagree : public testing::TestWithParam<TwoTexts> {};

} // namespace

// The filling pass stores nothing past what the counting pass counted, also
// when they read different files: it fails as a file that changed.
TEST_P(PassesDisagree, FillingStaysInTheCountedRoom)
{
    const TwoTexts& row = GetParam();
    if (row.reads) {
        TarnModel* model = passes(row.counted, row.filled);
        EXPECT_EQ(fuzz::modelFault(model, true), nullptr);
        tarnFreeModel(model);
        return;
    }
    EXPECT_EXIT(passes(row.counted, row.filled), ExitedWithCode(1),
                testing::Eq("tarnReadOBJ() failed: \"model.obj\" changed while it was read.\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, PassesDisagree,
    testing::Values(
        TwoTexts{"Same", triangle + "g a\nf 1 2 3\ng b\nf 1 2 3\n",
                 triangle + "g a\nf 1 2 3\ng b\nf 1 2 3\n", true},
        TwoTexts{"GroupsSplitDifferently", triangle + "g a\nf 1 2 3\ng b\nf 1 2 3\n",
                 triangle + "g a\nf 1 2 3\nf 1 2 3\ng b\n", false},
        TwoTexts{"DefaultGroupGrows", triangle + "f 1 2 3\ng b\nf 1 2 3\n",
                 triangle + "f 1 2 3\nf 1 2 3\ng b\n", false},
        TwoTexts{"MoreTriangles", triangle + "f 1 2 3\n", triangle + "f 1 2 3 1\n", false},
        TwoTexts{"FewerTriangles", triangle + "f 1 2 3 1\n", triangle + "f 1 2 3\n", false},
        TwoTexts{"MorePositions", triangle + "f 1 2 3\n", triangle + "v 1 1 1\nf 1 2 3\n", false},
        TwoTexts{"MoreNormals", triangle + "vn 0 0 1\n", triangle + "vn 0 0 1\nvn 0 1 0\n", false},
        TwoTexts{"NewGroup", triangle + "f 1 2 3\n", triangle + "g new\nf 1 2 3\n", false},
        // The counts and every group's room agree; the group list would not.
        TwoTexts{"GroupsMetInOtherOrder", triangle + "g a\nf 1 2 3\ng b\nf 1 2 3\n",
                 triangle + "g b\nf 1 2 3\ng a\nf 1 2 3\n", false},
        TwoTexts{"GroupNotMet", triangle + "f 1 2 3\ng a\n", triangle + "f 1 2 3\n#  \n", false},
        TwoTexts{"LibraryNotCounted", triangle + "f 1 2 3\n", "mtllib x\n" + triangle + "f 1 2 3\n",
                 false}),
    rowName<TwoTexts>);

namespace {

// A file read on threads and rewritten in place between the passes: what
// was counted, what is filled, whether the rewrite keeps the modification
// time (else it is a second later), and whether each reading may still give
// a model, having met nothing it reads that changed: only where the change
// time, which the rewrite sets, is kept in ticks of the clock and the
// rewrite fell within the tick.
struct Rewrite {
    const char* name;
    std::string counted, filled;
    bool keepsTime;
    bool strictReads, realReads;
};

void PrintTo(const Rewrite& row, std::ostream* out)
{
    *out << row.name;
}

class RewrittenBetweenPasses : public testing::TestWithParam<Rewrite> {};

struct Rewriter {
    const Rewrite* row;
    std::string path;
    struct stat before;
    int rewrites;
};

// The one report between the passes of a read on threads.
void rewriteBetweenPasses(void* user, unsigned long long done, unsigned long long total)
{
    Rewriter* r = static_cast<Rewriter*>(user);
    if (done >= total || r->rewrites++)
        return;
    int fd = open(r->path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    const std::string& text = r->row->filled;
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    struct timespec times[2] = {r->before.st_atim, r->before.st_mtim};
    if (!r->row->keepsTime)
        ++times[1].tv_sec;
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
}

} // namespace

TEST_P(RewrittenBetweenPasses, FailsAsChangedInBothReadings)
{
    const Rewrite& row = GetParam();
    TempDir dir;
    dir.write("a.mtl", "newmtl red\nnewmtl tan\n");
    dir.write("b.mtl", "newmtl red\nnewmtl tan\n");
    for (bool strict : {true, false}) {
        SCOPED_TRACE(strict ? "strict" : "real-file");
        Rewriter rewriter = {&row, dir.write("model.obj", row.counted), {}, 0};
        ASSERT_EQ(stat(rewriter.path.c_str(), &rewriter.before), 0);
        TarnReadOptions options = tarnDefaultReadOptions();
        options.strict = strict;
        options.threads = 4;
        options.warning = [](void*, const char*) {};
        options.progress = rewriteBetweenPasses;
        options.progressuser = &rewriter;
        char error[512] = "";
        tarn::setReadChunkBytes(16);
        ModelPtr model(
            tarnReadOBJWithOptions(rewriter.path.c_str(), &options, error, sizeof error));
        tarn::setReadChunkBytes(0);
        EXPECT_EQ(rewriter.rewrites, 1) << "the read was not on threads";
        if (model) {
            EXPECT_TRUE(strict ? row.strictReads : row.realReads);
            EXPECT_EQ(fuzz::modelFault(model.get(), true), nullptr);
            continue;
        }
        EXPECT_EQ(std::string(error),
                  withDir(strict
                              ? "tarnReadOBJ() failed: \"@/model.obj\" changed while it was read."
                              : "@/model.obj: the file changed while it was read",
                          dir.path()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, RewrittenBetweenPasses,
    testing::Values(
        Rewrite{"Unchanged", triangle + "g a\nf 1 2 3\n", triangle + "g a\nf 1 2 3\n", true, true,
                true},
        // Only the names tell these: the counts, the size and the time stay.
        Rewrite{"OtherGroupName", triangle + "g aa\nf 1 2 3\n", triangle + "g bb\nf 1 2 3\n", true,
                false, false},
        Rewrite{"GroupsSwapped", triangle + "g a\nf 1 2 3\ng b\nf 1 2 3 1\n",
                triangle + "g b\nf 1 2 3\ng a\nf 1 2 3 1\n", true, false, false},
        Rewrite{"OtherMaterialName", "mtllib a.mtl\n" + triangle + "usemtl red\nf 1 2 3\n",
                "mtllib a.mtl\n" + triangle + "usemtl tan\nf 1 2 3\n", true, false, false},
        Rewrite{"OtherLibraryName", "mtllib a.mtl\n" + triangle + "usemtl red\nf 1 2 3\n",
                "mtllib b.mtl\n" + triangle + "usemtl red\nf 1 2 3\n", true, false, false},
        // The strict reading skips smoothing lines.
        Rewrite{"OtherSmoothingGroup", triangle + "s 1\nf 1 2 3\n", triangle + "s 2\nf 1 2 3\n",
                true, true, false},
        // Only the time tells this one, and only the size that one.
        Rewrite{"OtherPositions", triangle + "g a\nf 1 2 3\n",
                "v 9 9 9\nv 8 8 8\nv 7 7 7\ng a\nf 1 2 3\n", false, false, false},
        Rewrite{"Appended", triangle + "g a\nf 1 2 3\n", triangle + "g a\nf 1 2 3\nf 3 2 1\n", true,
                false, false}),
    rowName<Rewrite>);

namespace {

// A model of n stretches of three positions, a group, a material and a
// face; the positions' digits and the names shift with the variants, so
// that texts of one n are the same size.
std::string stretches(int n, int digits, int names)
{
    std::string text = "mtllib lib.mtl\n";
    for (int i = 0; i < n; ++i) {
        std::string d = std::to_string((i + digits) % 10);
        text += "v " + d + ".5 0 0\nv 0 " + d + " 0\nv 0 0 " + d + "\ng g" +
                std::to_string((i + names) % 4) + "\nusemtl " + ((i + names) % 2 ? "red" : "tan") +
                "\nf -3 -2 -1\n";
    }
    return text;
}

// A file written to in place, its modification time set back as a tool
// that keeps times would: the text before, the text after.
struct Change {
    const char* name;
    std::string before, after;
};

void PrintTo(const Change& row, std::ostream* out)
{
    *out << row.name;
}

const Change changes[] = {
    {"Appended", stretches(600, 0, 0), stretches(600, 0, 0) + stretches(40, 3, 3)},
    {"Truncated", stretches(600, 0, 0), stretches(400, 0, 0)},
    {"RewrittenSameSize", stretches(600, 0, 0), stretches(600, 1, 1)},
    // Only the numbers differ: the counts and names tell nothing.
    {"RewrittenNumbers", stretches(600, 0, 0), stretches(600, 1, 0)},
    {"RewrittenOtherSize", stretches(600, 0, 0), stretches(640, 2, 2)},
};

// Where in the read the file is written: before its first block, before a
// block past its middle while counting, between the passes (one thread:
// when the file is read from its start again; threads: at the report that
// counting is done), before a block past its middle while filling.
enum When { BEFORE_COUNT, MID_COUNT, BETWEEN_PASSES, MID_FILL };

const char* const whenNames[] = {"BeforeCount", "MidCount", "BetweenPasses", "MidFill"};

// Writes the change into the file at path (the model or its library) at
// the point of the read that when names.
struct Writer {
    const Change* change;
    When when;
    std::string path;
    struct stat before;
    std::atomic<int> starts{0}; // one thread: reads from offset 0
    std::atomic<bool> filling{false};
    std::atomic<bool> written{false};
};

void writeChange(Writer* w)
{
    if (w->written.exchange(true))
        return;
    int fd = open(w->path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string& text = w->change->after;
    ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), ssize_t(text.size()));
    ASSERT_EQ(ftruncate(fd, off_t(text.size())), 0);
    struct timespec times[2] = {w->before.st_atim, w->before.st_mtim};
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
}

// Before every block any scanner reads; only the written file's count.
void beforeBlock(void* user, int fd, uint64_t offset)
{
    Writer* w = static_cast<Writer*>(user);
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_ino != w->before.st_ino || st.st_dev != w->before.st_dev)
        return;
    if (offset == 0 && w->starts++ == 1)
        w->filling = true;
    bool past = offset >= uint64_t(w->before.st_size) / 2;
    if (w->when == BEFORE_COUNT || (w->when == BETWEEN_PASSES && w->starts == 2 && offset == 0) ||
        (past && w->when == (w->filling ? MID_FILL : MID_COUNT)))
        writeChange(w);
}

// The report between the passes of a read on threads.
void betweenPasses(void* user, unsigned long long done, unsigned long long total)
{
    Writer* w = static_cast<Writer*>(user);
    if (done >= total)
        return;
    w->filling = true;
    if (w->when == BETWEEN_PASSES)
        writeChange(w);
}

// Writes each of the change's texts in turn to the file changed in dir and
// reads model after each: the two whole versions. Leaves the old text in
// the file and w ready to write the new one at when.
void readBothVersions(const TempDir& dir, const std::string& changed, const std::string& model,
                      const Change& change, When when, bool strict, Writer& w, fuzz::Reading& after,
                      fuzz::Reading& before)
{
    std::string path = dir.write(changed, change.after);
    after = fuzz::readWith(dir.file(model), 1, strict);
    dir.write(changed, change.before);
    before = fuzz::readWith(dir.file(model), 1, strict);
    ASSERT_TRUE(after.model && before.model) << after.error << before.error;
    w.change = &change;
    w.when = when;
    w.path = path;
    ASSERT_EQ(stat(path.c_str(), &w.before), 0);
}

// A read of a file changed while it was read gives one whole version of
// it (the old one when nothing was written), or the error that says so;
// releases the three readings.
void expectOneVersion(fuzz::Reading& read, fuzz::Reading& before, fuzz::Reading& after,
                      bool written, const std::string& changed)
{
    if (read.model) {
        std::string old = fuzz::modelDifference(read.model, before.model);
        std::string now = fuzz::modelDifference(read.model, after.model);
        EXPECT_TRUE(old.empty() || now.empty()) << old << "; " << now;
        EXPECT_TRUE(old.empty() || written);
    } else {
        EXPECT_EQ(read.error, changed);
    }
    for (fuzz::Reading* r : {&after, &before, &read})
        if (r->model)
            tarnFreeModel(r->model);
}

class WrittenWhileRead : public testing::TestWithParam<std::tuple<Change, When, bool>> {};

} // namespace

// Each reading gives the model of the file as it was or as it is, or fails
// as changed; never one of both.
TEST_P(WrittenWhileRead, GivesOneVersionOrFailsAsChanged)
{
    const auto& [change, when, threads] = GetParam();
    TempDir dir;
    std::string library;
    for (int i = 0; i < 40; ++i)
        library += "newmtl red\nKd 1 0 0\nnewmtl tan\nKd 0.5 0.4 0.3\n";
    dir.write("lib.mtl", library);
    for (bool strict : {true, false}) {
        SCOPED_TRACE(strict ? "strict" : "real-file");
        Writer writer;
        fuzz::Reading after, before;
        ASSERT_NO_FATAL_FAILURE(readBothVersions(dir, "model.obj", "model.obj", change, when,
                                                 strict, writer, after, before));
        std::string path = writer.path;
        tarn::setReadChunkBytes(threads ? 4096 : 0);
        tarn::setReadBlocks(1024, beforeBlock, &writer);
        fuzz::Reading read = fuzz::readWith(path, threads ? 4 : 1, strict, betweenPasses, &writer);
        tarn::setReadBlocks(0, nullptr, nullptr);
        tarn::setReadChunkBytes(0);

        // One thread reads in one pass: nothing comes between.
        bool passes = threads;
        EXPECT_EQ(writer.written.load(), passes || when < BETWEEN_PASSES);
        expectOneVersion(read, before, after, writer.written,
                         withDir(strict ? "tarnReadOBJ() failed: \"@/model.obj\" changed while "
                                          "it was read."
                                        : "@/model.obj: the file changed while it was read",
                                 dir.path()));
    }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, WrittenWhileRead,
                         testing::Combine(testing::ValuesIn(changes),
                                          testing::Values(BEFORE_COUNT, MID_COUNT, BETWEEN_PASSES,
                                                          MID_FILL),
                                          testing::Bool()),
                         [](const testing::TestParamInfo<WrittenWhileRead::ParamType>& row) {
                             return std::string(std::get<0>(row.param).name) +
                                    whenNames[std::get<1>(row.param)] +
                                    (std::get<2>(row.param) ? "OnThreads" : "OnOneThread");
                         });

namespace {

// A library of n materials whose colours' digits shift with variant.
std::string materials(int n, int variant)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += "newmtl m" + std::to_string(i) + "\nKd 0." + std::to_string((i + variant) % 10) +
                " 0 1\nNs 1" + std::to_string((i + variant) % 10) + "\n";
    return text;
}

const Change libraryChanges[] = {
    {"Appended", materials(300, 0), materials(300, 0) + "newmtl extra\n"},
    {"Truncated", materials(300, 0), materials(200, 0)},
    {"RewrittenSameSize", materials(300, 0), materials(300, 1)},
};

class LibraryWrittenWhileRead : public testing::TestWithParam<std::tuple<Change, When>> {};

} // namespace

TEST_P(LibraryWrittenWhileRead, GivesOneVersionOrFailsAsChanged)
{
    const auto& [change, when] = GetParam();
    TempDir dir;
    std::string path =
        dir.write("model.obj", "mtllib lib.mtl\n" + triangle + "usemtl m1\nf 1 2 3\n");
    for (bool strict : {true, false}) {
        SCOPED_TRACE(strict ? "strict" : "real-file");
        Writer writer;
        fuzz::Reading after, before;
        ASSERT_NO_FATAL_FAILURE(readBothVersions(dir, "lib.mtl", "model.obj", change, when, strict,
                                                 writer, after, before));
        tarn::setReadBlocks(1024, beforeBlock, &writer);
        fuzz::Reading read = fuzz::readWith(path, 1, strict);
        tarn::setReadBlocks(0, nullptr, nullptr);

        // The real-file reading reads a library in one pass.
        EXPECT_EQ(writer.written.load(), strict || when == MID_COUNT);
        expectOneVersion(read, before, after, writer.written,
                         withDir(strict ? "tarnReadMTL() failed: \"@/lib.mtl\" changed while it "
                                          "was read."
                                        : "@/lib.mtl: the file changed while it was read",
                                 dir.path()));
    }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, LibraryWrittenWhileRead,
                         testing::Combine(testing::ValuesIn(libraryChanges),
                                          testing::Values(MID_COUNT, BETWEEN_PASSES, MID_FILL)),
                         [](const testing::TestParamInfo<LibraryWrittenWhileRead::ParamType>& row) {
                             return std::string(std::get<0>(row.param).name) +
                                    whenNames[std::get<1>(row.param)];
                         });

namespace {

// A model that takes every kind of allocation the readers make: groups,
// materials, a library name, a float too long for the reader's own buffer.
const std::string faultModel = "mtllib lib.mtl\n" + triangle + "v 0x1." + std::string(300, '0') +
                               "p1 0 0\nvn 0 0 1\nvt 0x1.8p-1 0.5\ng a\nusemtl red\n"
                               "f 1/1/1 2/1/1 3/1/1\ng b\nusemtl blue\nf 1 2 3 4\n";
// Defines red and blue, which the model's two usemtl lines name. The shininess is written as a
// hexadecimal float, 0x1p9 being 512, to take the reader off its plain decimal path.
const std::string faultLibrary = "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\nNs 0x1p9\n";

// Compares a read that survived a fault with one made without faults. The material counts are
// asserted before the loop, because it indexes both arrays by the first one's count.
void expectSameModel(const TarnModel* model, const TarnModel* reference)
{
    EXPECT_EQ(fuzz::modelFault(model, true), nullptr);
    EXPECT_EQ(model->vertexcount, reference->vertexcount);
    EXPECT_EQ(model->trianglecount, reference->trianglecount);
    EXPECT_EQ(model->groupcount, reference->groupcount);
    ASSERT_EQ(model->materialcount, reference->materialcount);
    for (unsigned i = 0; i < model->materialcount; ++i) {
        EXPECT_STREQ(model->materials[i].name, reference->materials[i].name);
        EXPECT_EQ(model->materials[i].shininess, reference->materials[i].shininess);
    }
    // Starts behind the unused entry 0 and compares bytes, so the coordinates must agree to the
    // last bit.
    EXPECT_EQ(0, memcmp(model->vertices + 3, reference->vertices + 3,
                        3 * sizeof(float) * model->vertexcount));
}

// Standard error, quiet while the operations report each failure.
class QuietStderr {
  public:
    // Keeps a duplicate of the real standard error, then points descriptor 2 at /dev/null. The
    // descriptor from open can be closed at once, since dup2 has made descriptor 2 an independent
    // reference. GoogleTest reports failed checks on standard output, so they stay visible.
    QuietStderr() : saved_(dup(2))
    {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(null);
    }
    ~QuietStderr()
    {
        dup2(saved_, 2);
        close(saved_);
    }

  private:
    // Duplicate of the original descriptor 2, owned by this object until the destructor puts it
    // back.
    int saved_;
};

} // namespace

// Each allocation of a read fails in turn: the read gives null and says that
// memory ran out, and releases everything it took, or reads the model whole.
TEST(HostileFaults, EveryFailedAllocationOfAReadIsReported)
{
    if (!faults::allocationsCanFail())
        GTEST_SKIP() << "allocations can't be made to fail here";
    TempDir dir;
    // A line longer than the reader's first block makes it grow its buffer.
    std::string text = "# " + std::string(1 << 20, 'c') + "\n" + faultModel;
    std::string path = dir.write("model.obj", text);
    dir.write("lib.mtl", faultLibrary);
    // Read before any fault is set; it is the standard for the reads that succeed in spite of one.
    ModelPtr reference = readModelText(dir, text);
    ASSERT_TRUE(reference);
    // Takes the read to repeat, the check for a read that gives a model and the check for the
    // message of one that gives null.
    ReadFailures reads = everyAllocationOfAReadFailing(
        [&](char* error, size_t errorsize) {
            return tarnTryReadOBJ(path.c_str(), error, errorsize);
        },
        [&](const TarnModel* model) { expectSameModel(model, reference.get()); },
        [](const std::string& error) {
            EXPECT_NE(error.find(": out of memory."), std::string::npos) << error;
        });
    // The C library's stream buffers are the only allocations a read can do
    // without: a stream without one reads unbuffered.
    EXPECT_GT(reads.calls, 20);
    // Up to three of the calls may end in a whole model, which leaves room for the stream buffers.
    EXPECT_GE(reads.failures, reads.calls - 3);

    // The statement runs in the death test's child, so the failure it arms does not reach this
    // process. The pattern accepts either reader's name, since it is not fixed here which of them
    // makes the allocation that fails.
    EXPECT_EXIT(
        {
            faults::failAllocation(5);
            tarnReadOBJ(path.c_str());
        },
        ExitedWithCode(1),
        testing::MatchesRegex("tarnRead(OBJ|MTL)\\(\\) failed: .*out of memory\\.\n"));
}

// The reads of the model file and its library fail in turn, at every byte
// and one read at a time: the read gives null and names the error.
TEST(HostileFaults, EveryFailedReadIsReported)
{
    TempDir dir;
    std::string path = dir.write("model.obj", faultModel);
    dir.write("lib.mtl", faultLibrary);
    ModelPtr reference = readModelText(dir, faultModel);
    ASSERT_TRUE(reference);
    auto read = [&](char* error, size_t errorsize) {
        return tarnTryReadOBJ(path.c_str(), error, errorsize);
    };
    // Captures reference by reference, so after the second model is read below, the same lambda
    // compares with the new one.
    auto same = [&](const TarnModel* model) { expectSameModel(model, reference.get()); };
    auto failed = [](const std::string& error) {
        EXPECT_TRUE(error.find("can't read data file") != std::string::npos ||
                    error.find("can't read material file") != std::string::npos)
            << error;
        // The text for EIO. Either file may be the one that fails, so only the reason is the same
        // for all the messages.
        EXPECT_NE(error.find(": Input/output error."), std::string::npos) << error;
    };
    everyByteOfAReadFailing(read, same, failed);

    // Files longer than the readers' first block take a second read in each
    // pass, after the first block's lines; each read fails in turn.
    std::string comment = "# " + std::string(3 << 19, 'c') + "\n";
    // The comment is 3 * 2^19 characters, 1.5 MiB, so the rest of the model lies beyond the first
    // 1 MiB block. The "g first" ahead of it gives the first block something to store before the
    // second read fails.
    std::string model2 = "g first\n" + comment + faultModel;
    dir.write("model.obj", model2);
    dir.write("lib.mtl", "newmtl first\n" + comment + faultLibrary);
    reference = readModelText(dir, model2);
    ASSERT_TRUE(reference);
    ReadFailures reads = everyFreadOfAReadFailing(read, same, failed);
    EXPECT_GE(reads.calls, 9);
    // Allows exactly one call to give a model; any further one would be a read error taken for the
    // end of the file.
    EXPECT_EQ(reads.failures, reads.calls - 1) << "a failed read went unnoticed";
}

namespace {

// A model to process, with facet and vertex normals when normals is set.
ModelPtr processed(const TempDir& dir, bool normals)
{
    ModelPtr model = readModelText(dir, triangle + "v 0.001 0 0\nv 1 1 1\nf 1 2 3 4 5\nf 5 4 1\n");
    if (normals) {
        tarnFaceNormals(model.get());
        tarnVertexNormals(model.get(), 90.0f);
    }
    return model;
}

// What the processing operations may change.
std::vector<std::string> contents(const TarnModel* m)
{
    // An absent array becomes the word "null", so it differs from an array that is present but has
    // no entries.
    auto bytes = [](const void* data, size_t size) {
        return data ? std::string(static_cast<const char*>(data), size) : std::string("null");
    };
    // Each array is taken from entry 1, 12 bytes for three floats and 8 for two; triangles start
    // at 0. The null tests come before the offsets are added, as moving a null pointer is
    // undefined.
    return {std::to_string(m->vertexcount) + " " + std::to_string(m->normalcount) + " " +
                std::to_string(m->texcoordcount) + " " + std::to_string(m->facetnormcount),
            bytes(m->vertices + 3, 12 * size_t(m->vertexcount)),
            bytes(m->normals ? m->normals + 3 : nullptr, 12 * size_t(m->normalcount)),
            bytes(m->texcoords ? m->texcoords + 2 : nullptr, 8 * size_t(m->texcoordcount)),
            bytes(m->facetnorms ? m->facetnorms + 3 : nullptr, 12 * size_t(m->facetnormcount)),
            bytes(m->triangles, sizeof(TarnTriangle) * m->trianglecount)};
}

} // namespace

// Each allocation of a processing operation fails in turn: the operation
// leaves the model as it was, or does all of its work.
TEST(HostileFaults, ProcessingWithoutMemoryLeavesTheModel)
{
    if (!faults::allocationsCanFail())
        GTEST_SKIP() << "allocations can't be made to fail here";
    struct Operation {
        const char* name;
        std::function<void(TarnModel*)> run;
        bool normals; // what the operation needs
    } operations[] = {
        {"tarnFaceNormals", tarnFaceNormals, false},
        {"tarnVertexNormals", [](TarnModel* m) { tarnVertexNormals(m, 30.0f); }, true},
        {"tarnPlanarTexCoords", tarnPlanarTexCoords, false},
        {"tarnSphereTexCoords", tarnSphereTexCoords, true},
        {"tarnMergeVertices", [](TarnModel* m) { tarnMergeVertices(m, 0.01f); }, false},
    };
    TempDir dir;
    for (const Operation& operation : operations) {
        SCOPED_TRACE(operation.name);
        ModelPtr model = processed(dir, operation.normals);
        const std::vector<std::string> before = contents(model.get());
        // A second, equal model goes through the operation once without faults and shows what
        // complete work looks like.
        ModelPtr done = processed(dir, operation.normals);
        operation.run(done.get());
        const std::vector<std::string> after = contents(done.get());
        // If the operation changed nothing, "left as it was" and "did all its work" would be the
        // same and the loop below would prove nothing.
        ASSERT_NE(before, after);
        long unchanged = 0;
        QuietStderr quiet;
        faults::everyAllocationFailing([&] { operation.run(model.get()); },
                                       [&] {
                                           std::vector<std::string> now = contents(model.get());
                                           unchanged += now == before;
                                           // Only the two whole states are accepted, so an array
                                           // replaced while its count or the triangles' indices
                                           // are still the old ones is caught.
                                           EXPECT_TRUE(now == before || now == after);
                                           // A round may have completed the operation, so the next
                                           // one gets a fresh model.
                                           model = processed(dir, operation.normals);
                                       });
        // At least one failed allocation must have stopped the operation; otherwise the faults
        // never reached it.
        EXPECT_GT(unchanged, 0);
    }

    // tarnMergeVectors gives null and leaves the vectors as they were.
    float points[] = {0, 0, 0, 1, 2, 3, 1, 2, 3.001f, 4, 5, 6};
    float* kept = nullptr;
    unsigned count = 0;
    QuietStderr quiet;
    faults::everyAllocationFailing(
        [&] {
            // The call overwrites the count with the merged one, so it is set anew for each round.
            count = 3;
            kept = tarnMergeVectors(points, &count, 0.01f);
        },
        [&] {
            if (kept) {
                EXPECT_EQ(count, 2u);
                // On success the first component of each input vector is overwritten with the
                // number of the merged vector it went to: the third input is now number 2.
                EXPECT_EQ(points[9], 2.0f);
                points[3] = 1, points[6] = 1, points[9] = 4; // restored for the next call
            } else {
                EXPECT_EQ(count, 3u);
                EXPECT_EQ(points[3], 1.0f);
                EXPECT_EQ(points[9], 4.0f);
            }
            free(kept);
        });
}

// Neither path gives an image: the directory is refused with its own reason, and width and height
// keep the caller's values in both cases.
TEST(HostileImageFile, MissingFileOrDirectory)
{
    TempDir dir;
    for (const std::string& path : {dir.file("missing.ppm"), dir.path()}) {
        int width = -7, height = -9;
        testing::internal::CaptureStderr();
        unsigned char* pixels = tarnLoadPPM(path.c_str(), &width, &height);
        std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(pixels, nullptr);
        free(pixels);
        EXPECT_EQ(errors, path + (path == dir.path() ? ": Is a directory\n"
                                                     : ": No such file or directory\n"));
        EXPECT_EQ(width, -7);
        EXPECT_EQ(height, -9);
    }
}

// The image reader under the same faults: null and a line that names the
// image, or the whole image.
TEST(HostileFaults, ImageReadsWithoutMemoryOrData)
{
    TempDir dir;
    std::string pixels;
    for (int i = 0; i < 3 * 64 * 64; ++i)
        pixels += char(i * 7);
    // A maximum of 65535 takes two bytes a sample, so the 12288 bytes are written twice to fill 64
    // * 64 pixels of three samples.
    std::string path = dir.write("image.ppm", "P6\n# wide\n64 64\n65535\n" + pixels + pixels);
    unsigned char* image = nullptr;
    int width = -7, height = -9;
    long before = 0;
    auto call = [&] {
        // Counted right before the call and compared after the image is freed, so a block left
        // behind by a failed read shows up in the round that lost it.
        before = faults::liveBlocks();
        // An earlier round may have stored 64 in both, so they are reset for the check of a failed
        // read to mean anything.
        width = -7, height = -9;
        image = tarnLoadPPM(path.c_str(), &width, &height);
    };
    auto check = [&] {
        if (image) {
            EXPECT_EQ(width, 64);
            EXPECT_EQ(height, 64);
        } else {
            EXPECT_EQ(width, -7);
        }
        free(image);
        EXPECT_EQ(faults::liveBlocks(), before);
    };
    QuietStderr quiet;
    EXPECT_GT(faults::everyReadFailing(call, check, 97), 100);
    // Failing reads are tried on any platform, failing allocations only where they can be made to
    // fail; here the test goes on without them instead of being skipped.
    if (faults::allocationsCanFail()) {
        EXPECT_GT(faults::everyAllocationFailing(call, check), 1);
    }
}

// Null arguments that the entry points' contracts assert against: each call
// stops at its own check, in every build, before it touches anything.
struct HostileCall {
    const char* name;
    std::function<void(TarnModel*)> call;
    const char* condition; // the assertion's text, as a pattern
};

TEST(HostileCallDeathTest, StopsAtTheAssertionItsContractNames)
{
    TempDir dir;
    dir.write("lib.mtl", "newmtl red\nKd 1 0 0\n");
    ModelPtr model = readModelText(dir, "mtllib lib.mtl\n" + triangle + "usemtl red\nf 1 2 3\n");
    ASSERT_TRUE(model);
    unsigned int count, mode;
    int side, maxvalue;
    TarnMaterial material = {};
    TarnTextureMap map = {};
    const TarnMapField* field = tarnMapFields(&count);
    const HostileCall calls[] = {
        {"fields count", [](TarnModel*) { tarnMaterialFields(nullptr); }, "`count' failed"},
        {"map fields count", [](TarnModel*) { tarnMapFields(nullptr); }, "`count' failed"},
        {"map options count", [](TarnModel*) { tarnMapOptions(nullptr); }, "`count' failed"},
        {"map of no material", [&](TarnModel*) { tarnMaterialMap(nullptr, field); },
         "`material' failed"},
        {"map of no field", [&](TarnModel*) { tarnMaterialMap(&material, nullptr); },
         "`field' failed"},
        {"read no path", [](TarnModel*) { tarnReadOBJWithOptions(nullptr, nullptr, nullptr, 0); },
         "`path' failed"},
        {"memory without name",
         [](TarnModel*) { tarnReadOBJFromMemory("", 0, nullptr, nullptr, nullptr, 0); },
         "`name' failed"},
        {"memory without data",
         [](TarnModel*) { tarnReadOBJFromMemory(nullptr, 1, "m.obj", nullptr, nullptr, 0); },
         "`data \\|\\| size == 0' failed"},
        {"map path of no model", [&](TarnModel*) { tarnTextureMapPath(nullptr, &material, &map); },
         "`model' failed"},
        {"map path of no material", [&](TarnModel* m) { tarnTextureMapPath(m, nullptr, &map); },
         "`material' failed"},
        {"map path of no map", [&](TarnModel* m) { tarnTextureMapPath(m, &material, nullptr); },
         "`map' failed"},
        {"triangle material of no model",
         [](TarnModel* m) { tarnTriangleMaterial(nullptr, m->groups, 0); }, "`model' failed"},
        {"triangle material of no group", [](TarnModel* m) { tarnTriangleMaterial(m, nullptr, 0); },
         "`group' failed"},
        {"triangle materials of no model",
         [](TarnModel*) { tarnTriangleMaterials(nullptr, nullptr); }, "`model' failed"},
        {"triangle materials into nothing", [](TarnModel* m) { tarnTriangleMaterials(m, nullptr); },
         "`materials \\|\\| "},
        {"group added to no model", [](TarnModel*) { tarnGetOrAddGroup(nullptr, "g"); },
         "`model' failed"},
        {"face normals of no model",
         [](TarnModel*) { tarnFaceNormalsWithOptions(nullptr, nullptr); }, "`model' failed"},
        {"vertex normals without facet normals",
         [](TarnModel* m) { tarnVertexNormalsWithOptions(m, 90, nullptr); },
         "`model->facetnorms' failed"},
        {"planar of no model", [](TarnModel*) { tarnPlanarTexCoordsWithOptions(nullptr, nullptr); },
         "`model' failed"},
        {"sphere without normals", [](TarnModel* m) { tarnSphereTexCoordsWithOptions(m, nullptr); },
         "`model->normals' failed"},
        {"write no model",
         [](TarnModel*) { tarnWriteOBJWithOptions(nullptr, "/dev/null", 0, nullptr, nullptr, 0); },
         "`model' failed"},
        {"glTF of no model",
         [](TarnModel*) { tarnWriteGLTF(nullptr, "/dev/null", nullptr, nullptr, 0); },
         "`model' failed"},
        {"glTF to no path", [](TarnModel* m) { tarnWriteGLTF(m, nullptr, nullptr, nullptr, 0); },
         "`path' failed"},
        {"operations count", [](TarnModel*) { tarnConvertOperations(nullptr); }, "`count' failed"},
        {"no write list", [&](TarnModel*) { tarnParseWriteList(nullptr, &mode, nullptr, 0); },
         "`list && mode' failed"},
        {"write list into nothing",
         [](TarnModel*) { tarnParseWriteList("smooth", nullptr, nullptr, 0); },
         "`list && mode' failed"},
        {"convert without output",
         [](TarnModel* m) { tarnConvertModel(m, "in.obj", nullptr, nullptr, nullptr, 0); },
         "`model && input && output' failed"},
        {"image without path",
         [&](TarnModel*) { tarnTryLoadPPM(nullptr, &side, &side, &maxvalue, nullptr, 0); },
         "`imagepath' failed"},
        {"image without its maximum",
         [&](TarnModel*) { tarnTryLoadPPM("/dev/null", &side, &side, nullptr, nullptr, 0); },
         "`maxvalue' failed"},
    };
    for (const HostileCall& row : calls) {
        SCOPED_TRACE(row.name);
        EXPECT_DEATH(row.call(model.get()), row.condition);
    }
}
