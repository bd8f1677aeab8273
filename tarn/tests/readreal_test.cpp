// The reading options: the strict mode is tarnTryReadOBJ, and the real-file
// mode reads what exporters write, rule by rule.
#include "checks.h"
#include "faults.h"
#include "internal.h"
#include "read_faults.h"
#include "support.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace {

// ---- Whole models, field by field -----------------------------------------

bool sameBytes(const void* a, const void* b, size_t size)
{
    // Two null arrays are the same, and a null one differs from one that exists. memcmp may not be
    // given a null pointer, so that case has to be settled first.
    if (!a || !b)
        return a == b;
    return memcmp(a, b, size) == 0;
}

bool sameString(const char* a, const char* b)
{
    // As in sameBytes, null equals only null; an empty string is something else.
    if (!a || !b)
        return a == b;
    return strcmp(a, b) == 0;
}

// Compares two texture maps in three parts: the strings by their text, because the pointers of two
// models need not be equal, the options between them as one run of bytes, and the last two fields
// by value.
void expectSameMap(const TarnTextureMap& a, const TarnTextureMap& b, const std::string& where)
{
    EXPECT_TRUE(sameString(a.file, b.file)) << where;
    EXPECT_TRUE(sameString(a.type, b.type)) << where;
    // The size is the end of colorcorrection less the start of offset, so one call covers these
    // two fields and whatever lies between them. A field added inside that run is compared without
    // further work; one added outside it needs its own line.
    EXPECT_TRUE(sameBytes(a.offset, b.offset,
                          offsetof(TarnTextureMap, colorcorrection) + sizeof a.colorcorrection -
                              offsetof(TarnTextureMap, offset)))
        << where;
    EXPECT_EQ(a.channel, b.channel) << where;
    EXPECT_EQ(a.setoptions, b.setoptions) << where;
}

// Compares two models in the order counts, arrays, materials, groups. Arrays are compared by their
// bytes, which is stricter than == on floats: 0 and -0 differ, and a NaN matches only the same
// bits.
void expectSameModel(const TarnModel* a, const TarnModel* b)
{
    EXPECT_TRUE(sameString(a->path, b->path));
    EXPECT_TRUE(sameString(a->mtllib, b->mtllib));
    EXPECT_EQ(a->vertexcount, b->vertexcount);
    EXPECT_EQ(a->normalcount, b->normalcount);
    EXPECT_EQ(a->texcoordcount, b->texcoordcount);
    EXPECT_EQ(a->facetnormcount, b->facetnormcount);
    EXPECT_EQ(a->trianglecount, b->trianglecount);
    EXPECT_EQ(a->materialcount, b->materialcount);
    EXPECT_EQ(a->groupcount, b->groupcount);
    // The sizes below are taken from a alone, so with unequal counts a comparison could run past
    // the end of an array of b. HasFailure also sees what failed earlier in the same test, and
    // then the rest is left out too.
    if (::testing::Test::HasFailure())
        return;
    // Three floats of 4 bytes per entry, and one entry more for the spare 0: 4 positions are
    // compared over 12 * 5 = 60 bytes. Texture coordinates have two floats, hence the 8. The
    // arrays per triangle count from 0 and have no spare entry.
    EXPECT_TRUE(sameBytes(a->vertices, b->vertices, 12 * (a->vertexcount + 1)));
    EXPECT_TRUE(sameBytes(a->normals, b->normals, 12 * (a->normalcount + 1)));
    EXPECT_TRUE(sameBytes(a->texcoords, b->texcoords, 8 * (a->texcoordcount + 1)));
    EXPECT_TRUE(sameBytes(a->facetnorms, b->facetnorms, 12 * (a->facetnormcount + 1)));
    EXPECT_TRUE(sameBytes(a->triangles, b->triangles, sizeof(TarnTriangle) * a->trianglecount));
    EXPECT_TRUE(sameBytes(a->trianglematerials, b->trianglematerials, 4 * a->trianglecount));
    EXPECT_TRUE(sameBytes(a->trianglesmoothing, b->trianglesmoothing, 4 * a->trianglecount));
    EXPECT_TRUE(sameBytes(a->colors, b->colors, 12 * (a->vertexcount + 1)));
    EXPECT_EQ(a->mtllibcount, b->mtllibcount);
    // Stops at the shorter list, since unequal counts were reported above without ending the
    // function.
    for (unsigned i = 0; i < a->mtllibcount && i < b->mtllibcount; ++i)
        EXPECT_STREQ(a->mtllibs[i], b->mtllibs[i]);
    EXPECT_TRUE(sameBytes(a->origin, b->origin, sizeof a->origin));
    EXPECT_EQ(a->materials == nullptr, b->materials == nullptr);
    for (unsigned i = 0; a->materials && b->materials && i < a->materialcount; ++i) {
        const TarnMaterial& x = a->materials[i];
        const TarnMaterial& y = b->materials[i];
        std::string where = std::string("material ") + x.name;
        EXPECT_STREQ(x.name, y.name);
        EXPECT_TRUE(sameString(x.library, y.library)) << where;
        // One run of bytes again, from diffuse to the end of setfields. The name, the library and
        // the texture maps lie outside it or hold pointers, and are compared on their own.
        EXPECT_TRUE(sameBytes(x.diffuse, y.diffuse,
                              offsetof(TarnMaterial, setfields) - offsetof(TarnMaterial, diffuse) +
                                  sizeof x.setfields))
            << where;
        unsigned int count;
        const TarnMapField* maps = tarnMapFields(&count);
        // Takes the place of a map that a material doesn't have. Two missing maps compare equal,
        // while a missing one differs from a map with a file name.
        const TarnTextureMap none = {};
        for (unsigned int k = 0; k < count; ++k) {
            const TarnTextureMap* mx = tarnMaterialMap(&x, &maps[k]);
            const TarnTextureMap* my = tarnMaterialMap(&y, &maps[k]);
            expectSameMap(mx ? *mx : none, my ? *my : none, where + " " + maps[k].keyword);
        }
    }
    // Both lists are walked in step, so the groups must come in the same order and not just bear
    // the same names.
    const TarnGroup* g = a->groups;
    const TarnGroup* h = b->groups;
    for (; g && h; g = g->next, h = h->next) {
        EXPECT_STREQ(g->name, h->name);
        EXPECT_EQ(g->material, h->material) << g->name;
        EXPECT_EQ(g->trianglecount, h->trianglecount) << g->name;
        // The length comes from g, so the index lists are compared only when h has as many.
        if (g->trianglecount == h->trianglecount) {
            EXPECT_TRUE(sameBytes(g->triangleidx, h->triangleidx, 4 * g->trianglecount)) << g->name;
        }
    }
    // The loop ends with the shorter list. If the other one goes on, that model has groups the
    // first lacks.
    EXPECT_EQ(g == nullptr, h == nullptr);
}

void collect(void* user, const char* message)
{
    // The message is copied into a string, so the list doesn't depend on how long the reader keeps
    // its text. The user pointer must lead to a vector of strings.
    static_cast<std::vector<std::string>*>(user)->push_back(message);
}

// What one read gives: the model or the failure, the warnings, and what went
// to standard output (which must stay empty).
struct Outcome {
    ModelPtr model;
    // Filled only when there is no model.
    std::string error;
    std::vector<std::string> warnings;
    std::string out;
};

// Reads path in one of the two modes and catches what the read says: warnings through collect, the
// failure in the error buffer, and standard output by pointing descriptor 1 at a temporary file.
// Working on the descriptor also catches output that doesn't pass through stdio.
Outcome readWith(const std::string& path, bool strict)
{
    Outcome outcome;
    TarnReadOptions options = tarnDefaultReadOptions();
    options.strict = strict;
    options.warning = collect;
    options.warninguser = &outcome.warnings;
    char error[512] = "";
    // Empties the buffer of stdout first; text printed before this call would otherwise end up in
    // the capture and look like output of the read.
    fflush(stdout);
    FILE* capture = tmpfile();
    int saved = dup(1);
    dup2(fileno(capture), 1);
    outcome.model.reset(tarnReadOBJWithOptions(path.c_str(), &options, error, sizeof error));
    // Pushes out what the read printed while descriptor 1 still leads to the temporary file. After
    // the second dup2 that text would go to the real output and be missed.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    rewind(capture);
    // The first 4096 bytes are enough, as the tests ask for no output at all.
    char buffer[4096];
    size_t got = fread(buffer, 1, sizeof buffer, capture);
    outcome.out.assign(buffer, got);
    fclose(capture);
    if (!outcome.model)
        outcome.error = error;
    return outcome;
}

// ---- Strict is tarnTryReadOBJ ---------------------------------------------

std::vector<std::string> objFiles(const std::string& dir)
{
    // Order is whatever readdir gives. A directory that can't be opened gives an empty list and no
    // failure, so the caller has to check that it got enough files.
    std::vector<std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d)) {
            std::string name = entry->d_name;
            // The length is tested first: for a name shorter than four characters size() - 4 would
            // wrap round and substr would throw.
            if (name.size() > 4 && name.substr(name.size() - 4) == ".obj")
                files.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    return files;
}

TEST(StrictReading, EqualsTryReadOnEveryFixture)
{
    std::vector<std::string> files = objFiles(TARN_FIXTURES);
    for (const std::string& file : objFiles(TARN_DATA "/../tool/tests/fixtures"))
        files.push_back(file);
    files.push_back(TARN_DATA "/data.obj");
    TempDir dir;
    // Missing materials, relative indices, several libraries: what the
    // fixtures above lack.
    dir.write("lib.mtl", "newmtl red\nKd 1 0 0\nNi 1.5\nnewmtl default\nKd 0 1 0\n");
    dir.write("other.mtl", "newmtl blue\nKd 0 0 1\n");
    // Written for the strict reading: "-1 -2 -3" is the triangle 3 2 1, the face with four corners
    // makes two triangles, the material "nothing" doesn't exist, and of "x other.mtl" the second
    // word is the library.
    files.push_back(dir.write("mixed.obj", "mtllib lib.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\n"
                                           "g a\nusemtl red\nf 1/1 2/1 3/1\nusemtl nothing\n"
                                           "f -1 -2 -3\no x\ng b\nusemtl default\nf 1 2 3 1\n"
                                           "mtllib x other.mtl\nusemtl blue\nf 3 2 1\n"));
    // Keeps the test from passing on next to nothing when a fixture directory has moved.
    ASSERT_GE(files.size(), 6u);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        char error[256];
        // tarnTryReadOBJ prints its notices to standard output, and the options hand them to the
        // callback. So the first is captured here, while readWith collects the second.
        testing::internal::CaptureStdout();
        ModelPtr plain(tarnTryReadOBJ(file.c_str(), error, sizeof error));
        std::string plainOut = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(plain) << error;
        Outcome strict = readWith(file, true);
        ASSERT_TRUE(strict.model) << strict.error;
        expectSameModel(plain.get(), strict.model.get());
        EXPECT_EQ(strict.out, "");
        // Compares whether the two readings had something to say, and not the wording. The line
        // before makes sure that the strict one said it through the callback.
        EXPECT_EQ(plainOut.empty(), strict.warnings.empty()) << plainOut;
        // The arrays of materials and smoothing groups per triangle belong to the real-file mode.
        // As both models agree by now, checking one of them is enough.
        EXPECT_EQ(plain->trianglematerials, nullptr);
        EXPECT_EQ(plain->trianglesmoothing, nullptr);
    }
}

TEST(StrictReading, FailsAsTryReadFails)
{
    TempDir dir;
    // One text for each kind of failure: an unknown keyword, a library that isn't there, and a
    // face that names positions the file lacks.
    for (const char* text : {"vp 1 2\n", "mtllib none.mtl\n", "v 0 0 0\nf 1 2 3\n"}) {
        std::string path = dir.write("bad.obj", text);
        char error[256];
        ASSERT_EQ(tarnTryReadOBJ(path.c_str(), error, sizeof error), nullptr);
        Outcome strict = readWith(path, true);
        EXPECT_FALSE(strict.model);
        EXPECT_EQ(strict.error, error);
    }
}

// The line that a message without one leaves out: a strict read's unknown
// token, also in a later chunk of a read on several threads, whose lines
// are counted from the file's start; 0 for every other outcome.
TEST(StrictReading, GivesTheLineOfAnUnknownToken)
{
    TempDir dir;
    std::string many;
    for (int i = 0; i < 300; ++i)
        many += "v 1 2 3\n";
    const struct {
        std::string text;
        bool strict;
        unsigned long line;
    } rows[] = {
        {"v 0 0 0\n\nvx 1\n", true, 3},
        {"v 0 0 0\nf 1 1\n 1 vq\n", true, 3}, // corners go on across the line end
        {many + "vx 1\n" + many, true, 301},
        {"v 0 0 0\nf 1 2 3\n", true, 0}, // the message names the line
        {"v 0 0 0\n", true, 0},
        {"v 0 0 0\nvx 1\nf 1 2 3\n", false, 0},
    };
    for (const auto& row : rows) {
        std::string path = dir.write("bad.obj", row.text);
        for (int threads : {1, 4}) {
            SCOPED_TRACE(row.text.substr(0, 40) + " on " + std::to_string(threads));
            // A small file is read on threads only if the chunks are made small as well; 0 goes
            // back to the reader's own choice. The setting holds for the whole process, so it is
            // put back right after the read.
            tarn::setReadChunkBytes(threads > 1 ? 64 : 0);
            TarnReadOptions options = tarnDefaultReadOptions();
            options.strict = row.strict;
            options.threads = threads;
            options.warning = [](void*, const char*) {};
            // Any value that isn't expected will do. It shows that the read writes 0 itself when
            // it has no line to give, and doesn't just leave the variable alone.
            unsigned long line = 12345;
            options.failureline = &line;
            ModelPtr model(tarnReadOBJWithOptions(path.c_str(), &options, nullptr, 0));
            tarn::setReadChunkBytes(0);
            EXPECT_EQ(line, row.line);
        }
    }
}

// ---- One row per rule ------------------------------------------------------

std::string join(const std::vector<std::string>& parts)
{
    // The tables below are written in this form, for example "a | b"; an empty list gives an empty
    // string.
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : " | ") + part;
    return text;
}

// Gives "v2 vt0 vn0 t1" for two positions and one triangle. The spare entries 0 are not counted.
std::string counts(const TarnModel* m)
{
    std::ostringstream out;
    out << "v" << m->vertexcount << " vt" << m->texcoordcount << " vn" << m->normalcount << " t"
        << m->trianglecount;
    return out.str();
}

std::string groups(const TarnModel* m)
{
    std::vector<std::string> parts;
    // One part per group, the newest first: 'body' 1 m0 is the group body with one triangle and
    // material 0. The quotes show blanks left in a name.
    for (const TarnGroup* g = m->groups; g; g = g->next)
        parts.push_back("'" + std::string(g->name) + "' " + std::to_string(g->trianglecount) +
                        " m" + std::to_string(g->material));
    return join(parts);
}

std::string triangles(const TarnModel* m)
{
    std::vector<std::string> parts;
    // tarnTriangleMaterials gives each triangle the material it is drawn with, also when the model
    // keeps no list of its own. That lets one column serve both modes: in MaterialsPerTriangle the
    // strict model shows m2 twice, because its group ends up with the last material named.
    std::vector<unsigned int> materials(m->trianglecount);
    tarnTriangleMaterials(m, materials.data());
    for (unsigned i = 0; i < m->trianglecount; ++i) {
        const TarnTriangle& t = m->triangles[i];
        std::ostringstream out;
        for (int k = 0; k < 3; ++k)
            out << (k ? " " : "") << t.vertexidx[k] << "/" << t.texcoordidx[k] << "/"
                << t.normalidx[k];
        // A model without smoothing groups shows s0, the same as a triangle with smoothing off.
        // perTriangle is the function that tells the two apart.
        out << " m" << materials[i] << " s" << (m->trianglesmoothing ? m->trianglesmoothing[i] : 0);
        parts.push_back(out.str());
    }
    return join(parts);
}

std::string materials(const TarnModel* m)
{
    // A file without materials has a null array, which the rows must be able to tell from a list
    // holding just the default.
    if (!m->materials)
        return "none";
    std::vector<std::string> parts;
    for (unsigned i = 0; i < m->materialcount; ++i) {
        const TarnMaterial& x = m->materials[i];
        std::ostringstream out;
        out << x.name << " " << x.diffuse[0] << "," << x.diffuse[1] << "," << x.diffuse[2] << ","
            << x.diffuse[3];
        parts.push_back(out.str());
    }
    return join(parts);
}

std::string positions(const TarnModel* m)
{
    std::ostringstream out;
    // Starts at 1, past the spare entry, and so includes the last entry, vertexcount, itself.
    for (unsigned i = 1; i <= m->vertexcount; ++i)
        out << (i > 1 ? " | " : "") << m->vertices[3 * i] << "," << m->vertices[3 * i + 1] << ","
            << m->vertices[3 * i + 2];
    out << " colours ";
    // "none" means that there is no colour array at all. Once one position has a colour, the
    // others show 1,1,1, as in the row VertexColours.
    if (!m->colors)
        out << "none";
    for (unsigned i = 1; m->colors && i <= m->vertexcount; ++i)
        out << (i > 1 ? " " : "") << m->colors[3 * i] << "," << m->colors[3 * i + 1] << ","
            << m->colors[3 * i + 2];
    return out.str();
}

std::string mapText(const TarnModel* model, const TarnMaterial& x, const char* name,
                    const TarnTextureMap* given)
{
    // A map that is absent, or has options but no file, adds nothing to the text.
    if (!given || !given->file)
        return "";
    const TarnTextureMap& map = *given;
    // The path comes back in memory that the caller has to free. It is shown beside the name as
    // written, so a row checks both that the name is kept and where it leads.
    char* path = tarnTextureMapPath(model, &x, &map);
    std::ostringstream out;
    out << " " << name << "='" << map.file << "' at '" << path << "'";
    free(path);
    // Here and below an option appears only if its bit in setoptions is set. A value that the
    // reader merely filled in is therefore left out, and "-s 2 2" shows as 2,2,1 with its third
    // number completed.
    if (map.setoptions & TARN_MAP_S)
        out << " -s " << map.scale[0] << "," << map.scale[1] << "," << map.scale[2];
    if (map.setoptions & TARN_MAP_O)
        out << " -o " << map.offset[0] << "," << map.offset[1] << "," << map.offset[2];
    if (map.setoptions & TARN_MAP_BM)
        out << " -bm " << map.bumpmultiplier;
    if (map.setoptions & TARN_MAP_CLAMP)
        out << " -clamp " << map.clamp;
    if (map.setoptions & TARN_MAP_BLENDU)
        out << " -blendu " << map.blendu;
    if (map.setoptions & TARN_MAP_MM)
        out << " -mm " << map.base << "," << map.gain;
    if (map.setoptions & TARN_MAP_IMFCHAN)
        out << " -imfchan " << map.channel;
    if (map.setoptions & TARN_MAP_TYPE)
        out << " -type " << map.type;
    return out.str();
}

// Every field of the last material.
std::string lastMaterial(const TarnModel* m)
{
    if (!m->materials)
        return "none";
    // The last one, because material 0 is the default and a row's own material comes after it.
    const TarnMaterial& x = m->materials[m->materialcount - 1];
    std::ostringstream out;
    // setfields is printed in hexadecimal, one bit for each field the library gave. Single
    // components stand for some colours, as with ambient[0] and specular[1], which keeps the
    // expected text short.
    out << x.name << " set " << std::hex << x.setfields << std::dec << " Ka " << x.ambient[0]
        << " Ks " << x.specular[1] << " Ke " << x.emissive[0] << "," << x.emissive[1] << ","
        << x.emissive[2] << " Ns " << x.shininess << " Tf " << x.optics.transmission[0] << ","
        << x.optics.transmission[1] << "," << x.optics.transmission[2] << " Ni "
        << x.optics.refraction << " d " << x.optics.opacity << " alpha " << x.diffuse[3]
        << " illum " << x.optics.illum << " P " << x.pbr.roughness << "," << x.pbr.metallic << ","
        << x.pbr.sheen << "," << x.pbr.clearcoat << "," << x.pbr.clearcoatroughness << ","
        << x.pbr.anisotropy << "," << x.pbr.anisotropyrotation << " lib "
        << (x.library ? x.library : "-");
    out << mapText(m, x, "Ka", x.ambientmap) << mapText(m, x, "Kd", x.diffusemap)
        << mapText(m, x, "Ks", x.specularmap) << mapText(m, x, "Ns", x.shininessmap)
        << mapText(m, x, "d", x.opacitymap) << mapText(m, x, "bump", x.bumpmap)
        << mapText(m, x, "disp", x.displacementmap) << mapText(m, x, "decal", x.decalmap)
        << mapText(m, x, "refl", x.reflectionmap) << mapText(m, x, "Ke", x.emissivemap)
        << mapText(m, x, "Pr", x.roughnessmap) << mapText(m, x, "Pm", x.metallicmap)
        << mapText(m, x, "Ps", x.sheenmap) << mapText(m, x, "norm", x.normalmap);
    return out.str();
}

// The libraries named, and each material with the library it came from.
std::string libraries(const TarnModel* m)
{
    std::vector<std::string> names;
    for (unsigned i = 0; i < m->mtllibcount; ++i)
        names.push_back(m->mtllibs[i]);
    // Shows which libraries the model lists and, after the @, the one each material came from; "-"
    // stands for no library.
    std::string text = "mtllibs " + (names.empty() ? "none" : join(names)) + " materials";
    for (unsigned i = 0; m->materials && i < m->materialcount; ++i)
        text += std::string(" ") + m->materials[i].name + "@" +
                (m->materials[i].library ? m->materials[i].library : "-");
    return text;
}

// One rule of the real-file mode, with the same input read both ways. Strict and real hold the
// same kind of expectation, so a row shows side by side where the modes part and where they agree.
struct Rule {
    const char* name;
    const char* obj;
    std::vector<std::pair<const char*, const char*>> files; // beside model.obj
    // Turns the model into the text to compare. A row picks the function that shows what its rule
    // is about, such as counts or triangles, and leaves the rest of the model out.
    std::function<std::string(const TarnModel*)> aspect;
    const char* strict;       // the aspect, or "error: ..." (prefixes of the message)
    const char* real;         // likewise
    const char* realWarnings; // joined with " | "
};

const char* const tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

// Each row is read under the bare name model.obj, so its messages hold no directory. An
// expectation that begins with "error: " asks for a failure and gives only the start of the
// message; "error: " alone accepts whatever failure comes. The warnings too may be cut short,
// except that an empty text means none. A few rows, such as ForwardIndex, have both modes give the
// same.
std::vector<Rule> rules()
{
    // Some values to follow. Ns 500 gives 64, that is 500 * 128 / 1000. Tr 0.25 gives the opacity
    // 1 - 0.25 = 0.75. In LibraryInASubfolder a Kd line alone sets the mask to 2; the library of
    // EveryMaterialField has no Kd line, and its mask is fffd, which is ffff without that 2. In
    // BackslashJoinsLines the strict face ends at the backslash with two corners and repeats the
    // second, 1 2 2, whereas the real-file mode goes on to corner 3.
    return {
        {"WholeWordKeywords",
         "v 0 0 0\nvtx 0 0\nvt 1 1\n",
         {},
         counts,
         "v1 vt2 vn0 t0",
         "v1 vt1 vn0 t0",
         "model.obj:2: skipped 1 line of the unknown keyword \"vtx\""},
        {"UnkeptKeywordsSkipped",
         "v 0 0 0\nvp 0.5 0.5\nvp 1\nbevel on\ncurv 0 1 1 1\n",
         {},
         counts,
         "error: tarnFirstPass(): Unknown token \"vp\".",
         "v1 vt0 vn0 t0",
         "model.obj:2: skipped 2 \"vp\" lines: a model keeps no such data | "
         "model.obj:4: skipped 1 \"bevel\" line: a model keeps no such data | "
         "model.obj:5: skipped 1 \"curv\" line: a model keeps no such data"},
        {"EveryLibraryOnEveryLine",
         "mtllib a.mtl b.mtl\nmtllib c.mtl\n",
         {{"a.mtl", "newmtl A\n"}, {"b.mtl", "newmtl B\n"}, {"c.mtl", "newmtl C\n"}},
         materials,
         "default 0.8,0.8,0.8,1 | C 0.8,0.8,0.8,1",
         "default 0.8,0.8,0.8,1 | A 0.8,0.8,0.8,1 | B 0.8,0.8,0.8,1 | C 0.8,0.8,0.8,1",
         ""},
        {"LibraryInASubfolder",
         "mtllib sub/lib.mtl\nusemtl red\n",
         {{"sub/lib.mtl", "newmtl red\nKd 1 0 0\nmap_Kd ..\\tex\\wood.png\n"}},
         lastMaterial,
         "red set 0 Ka 0.2 Ks 0 Ke 0,0,0 Ns 65 Tf 1,1,1 Ni 1 d 1 alpha 1 illum 2 P 0,0,0,0,0,0,0 "
         "lib -",
         "red set 2 Ka 0.2 Ks 0 Ke 0,0,0 Ns 65 Tf 1,1,1 Ni 1 d 1 alpha 1 illum 2 P 0,0,0,0,0,0,0 "
         "lib sub/lib.mtl Kd='..\\tex\\wood.png' at 'sub/../tex/wood.png'",
         ""},
        {"LibraryNameWithBlanks",
         "mtllib my lib.mtl\nusemtl red\n",
         {{"my lib.mtl", "newmtl red\nKd 1 0 0\n"}},
         materials,
         "error: tarnReadMTL() failed: can't open material file \"",
         "default 0.8,0.8,0.8,1 | red 1,0,0,1",
         ""},
        {
            "MissingLibraryKeepsItsMaterials",
            "mtllib gone.mtl\nusemtl red\n",
            {},
            materials,
            "error: tarnReadMTL() failed: can't open material file \"",
            "default 0.8,0.8,0.8,1 | red 0.8,0.8,0.8,1",
            "model.obj:1: can't open the material library \"",
        },
        // Each library is read once, however it is named.
        {"LibraryNamedManyWays",
         "mtllib lib.mtl ./lib.mtl .//lib.mtl\nmtllib sub/../lib.mtl sub/./.././lib.mtl\n"
         "mtllib lib.mtl\nusemtl red\n",
         {{"lib.mtl", "newmtl red\nKd 1 0 0\n"}, {"sub/other.mtl", ""}},
         libraries,
         "mtllibs none materials default@- red@-",
         "mtllibs lib.mtl materials default@- red@lib.mtl",
         ""},
        {"MissingLibrariesAreOneWarning",
         "mtllib a.mtl b.mtl ./a.mtl\nmtllib c.mtl\n",
         {},
         libraries,
         "error: tarnReadMTL() failed: can't open material file \"b.mtl\".",
         "mtllibs a.mtl | b.mtl | c.mtl materials default@-",
         "model.obj:1: can't open 3 material libraries, the first \"a.mtl\" (No such file or "
         "directory): their materials take the default values"},
        {"UndefinedMaterialKept",
         "usemtl red\nusemtl red\nusemtl blue\n",
         {},
         materials,
         "none",
         "default 0.8,0.8,0.8,1 | red 0.8,0.8,0.8,1 | blue 0.8,0.8,0.8,1",
         "model.obj:1: no material library defines the material \"red\": it takes the default "
         "values | model.obj:3: no material library defines the material \"blue\": it takes the "
         "default values"},
        // Names from the file reach the terminal with their control bytes escaped.
        {"ControlBytesInWarningsEscaped",
         "mtllib \x1b]0;title\x07.mtl\nusemtl \x1b[2Jred\n",
         {},
         materials,
         "error: tarnReadMTL() failed: can't open material file \"",
         "default 0.8,0.8,0.8,1 | \x1b[2Jred 0.8,0.8,0.8,1",
         "model.obj:1: can't open the material library \"\\x1B]0;title\\x07.mtl\" (No such file or "
         "directory): its materials take the default values | model.obj:2: no material library "
         "defines the material \"\\x1B[2Jred\": it takes the default values"},
        {"ObjectStartsAGroup",
         "v 0 0 0\no wheel\nf 1 1 1\ng  body \nf 1 1 1\n",
         {},
         groups,
         "'body' 1 m0 | 'default' 1 m0",
         "'body' 1 m0 | 'wheel' 1 m0 | 'default' 0 m0",
         ""},
        {"MaterialsPerTriangle",
         "mtllib lib.mtl\nv 0 0 0\ng box\nusemtl red\nf 1 1 1\nusemtl white\nf 1 1 1\n",
         {{"lib.mtl", "newmtl red\nKd 1 0 0\nnewmtl white\nKd 1 1 1\n"}},
         triangles,
         "1/0/0 1/0/0 1/0/0 m2 s0 | 1/0/0 1/0/0 1/0/0 m2 s0",
         "1/0/0 1/0/0 1/0/0 m1 s0 | 1/0/0 1/0/0 1/0/0 m2 s0",
         ""},
        {"LibraryDefaultIsMaterialZero",
         "mtllib lib.mtl\nusemtl default\n",
         {{"lib.mtl", "newmtl logo\nKd 0 0 1\nnewmtl default\nKd 1 0 0\n"}},
         materials,
         "default 0.8,0.8,0.8,1 | logo 0,0,1,1 | default 1,0,0,1",
         "default 1,0,0,1 | logo 0,0,1,1",
         ""},
        {"SmoothingGroups",
         "v 0 0 0\ns 1\nf 1 1 1\ns off\nf 1 1 1\ns 7\nf 1 1 1\n",
         {},
         triangles,
         "1/0/0 1/0/0 1/0/0 m0 s0 | 1/0/0 1/0/0 1/0/0 m0 s0 | 1/0/0 1/0/0 1/0/0 m0 s0",
         "1/0/0 1/0/0 1/0/0 m0 s1 | 1/0/0 1/0/0 1/0/0 m0 s0 | 1/0/0 1/0/0 1/0/0 m0 s7",
         ""},
        {"ShortFacesSkipped",
         "v 0 0 0\nv 1 0 0\nf 1 2\nf 1\nf 1 2 1\n",
         {},
         triangles,
         "1/0/0 2/0/0 2/0/0 m0 s0 | 1/0/0 1/0/0 1/0/0 m0 s0 | 1/0/0 2/0/0 1/0/0 m0 s0",
         "1/0/0 2/0/0 1/0/0 m0 s0",
         "model.obj:3: skipped 2 faces with fewer than three corners"},
        {"TrailingSlashInCorners",
         "v 0 0 0\nvt 0 0\nvn 0 0 1\nf 1/1/1/ 1/1/1/ 1/1/1/ 1/\n",
         {},
         triangles,
         "1/1/1 1/1/1 1/1/1 m0 s0",
         "1/1/1 1/1/1 1/1/1 m0 s0 | 1/1/1 1/1/1 1/0/0 m0 s0",
         ""},
        {"EachCornerItsOwnForm",
         "v 0 0 0\nvt 0 0\nvn 0 0 1\nf 1 1/1 1//1\n",
         {},
         triangles,
         "1/0/0 1/0/0 1/0/0 m0 s0",
         "1/0/0 1/1/0 1/0/1 m0 s0",
         ""},
        {"BackslashJoinsLines",
         "v 0 0 \\\n 1\nv 1 0 0\nv 0 1 0\nf 1 2 \\\n 3\n",
         {},
         triangles,
         "1/0/0 2/0/0 2/0/0 m0 s0",
         "1/0/0 2/0/0 3/0/0 m0 s0",
         ""},
        {"VertexColours",
         "v 0 0 0 1 0 0\nv 1 2 3\nv 1 1 1 0 0.5 1\n",
         {},
         positions,
         "0,0,0 | 1,2,3 | 1,1,1 colours none",
         "0,0,0 | 1,2,3 | 1,1,1 colours 1,0,0 1,1,1 0,0.5,1",
         ""},
        {"WeightDropped",
         "v 1 2 3 0.5\n",
         {},
         positions,
         "1,2,3 colours none",
         "1,2,3 colours none",
         ""},
        {"ByteOrderMark",
         "\xEF\xBB\xBFv 1 2 3\n",
         {},
         counts,
         "v0 vt0 vn0 t0",
         "v1 vt0 vn0 t0",
         ""},
        {"EveryMaterialField",
         "mtllib lib.mtl\n",
         {{"lib.mtl", "newmtl glass\nKa 0.1 0.1 0.1\nKs 0.5\nKe 1 0.5 0\nNs 500\nTf 0.9 0.8 0.7\n"
                      "Ni 1.45\nd 0.25\nillum 4\nPr 0.1\nPm 0.2\nPs 0.3\nPc 0.4\nPcr 0.5\n"
                      "aniso 0.6\nanisor 0.7\n"
                      "map_Kd -s 2 2 -o 0.5 -clamp on -blendu off my wood.png\n"
                      "MAP_BUMP -bm 0.3 -imfchan l bump.png\nrefl -type sphere -mm 0 1 sky.png\n"
                      "map_d a.png\nnorm n.png\nmap_Pr r.png\nmap_Pm m.png\nmap_Ns ns.png\n"
                      "map_Ka ka.png\nmap_Ks ks.png\ndisp dp.png\ndecal dc.png\nmap_Ke ke.png\n"
                      "map_Ps ps.png\n"}},
         lastMaterial,
         // Strictly, "norm" begins a material.
         "n.png set 0 Ka 0.2 Ks 0 Ke 0,0,0 Ns 65 Tf 1,1,1 Ni 1 d 1 alpha 1 illum 2 P "
         "0,0,0,0,0,0,0 lib -",
         "glass set fffd Ka 0.1 Ks 0.5 Ke 1,0.5,0 Ns 64 Tf 0.9,0.8,0.7 Ni 1.45 d 0.25 alpha 0.25 "
         "illum 4 P 0.1,0.2,0.3,0.4,0.5,0.6,0.7 lib lib.mtl Ka='ka.png' at 'ka.png' Kd='my "
         "wood.png' at 'my wood.png' -s 2,2,1 -o 0.5,0,0 -clamp 1 -blendu 0 Ks='ks.png' at "
         "'ks.png' Ns='ns.png' at 'ns.png' d='a.png' at 'a.png' bump='bump.png' at 'bump.png' -bm "
         "0.3 -imfchan l disp='dp.png' at 'dp.png' decal='dc.png' at 'dc.png' refl='sky.png' at "
         "'sky.png' -mm 0,1 -type sphere Ke='ke.png' at 'ke.png' Pr='r.png' at 'r.png' "
         "Pm='m.png' at 'm.png' Ps='ps.png' at 'ps.png' norm='n.png' at 'n.png'",
         ""},
        {"TransparencyAsTr",
         "mtllib lib.mtl\n",
         {{"lib.mtl", "newmtl a\nTr 0.25\n"}},
         lastMaterial,
         "a set 0 Ka 0.2 Ks 0 Ke 0,0,0 Ns 65 Tf 1,1,1 Ni 1 d 1 alpha 1 illum 2 P "
         "0,0,0,0,0,0,0 lib -",
         "a set 80 Ka 0.2 Ks 0 Ke 0,0,0 Ns 65 Tf 1,1,1 Ni 1 d 0.75 alpha 0.75 illum 2 P "
         "0,0,0,0,0,0,0 lib lib.mtl",
         ""},
        {"UnknownMaterialKeyword",
         "mtllib lib.mtl\n",
         {{"lib.mtl", "Kd 1 1 1\nnewmtl a\nKm 1\nKm 2\n"}},
         materials,
         "default 1,1,1,1 | a 0.8,0.8,0.8,1",
         "default 0.8,0.8,0.8,1 | a 0.8,0.8,0.8,1",
         "lib.mtl:1: skipped 1 line before the first \"newmtl\": they belong to no material | "
         "lib.mtl:3: skipped 2 lines of the unknown keyword \"Km\""},
        {"ForwardIndex",
         "f 1 2 3\nv 0 0 0\nv 1 0 0\nv 0 1 0\n",
         {},
         triangles,
         "1/0/0 2/0/0 3/0/0 m0 s0",
         "1/0/0 2/0/0 3/0/0 m0 s0",
         ""},
        {"RelativeIndex",
         "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\n",
         {},
         triangles,
         "1/0/0 2/0/0 3/0/0 m0 s0",
         "1/0/0 2/0/0 3/0/0 m0 s0",
         ""},
        // Leniency stops at corrupt files.
        {"IndexBeyondTheFile",
         "v 0 0 0\nv 1 0 0\nf 1 2 3\n",
         {},
         counts,
         "error: tarnReadOBJ() failed: ",
         "error: model.obj:3: face names position 3, the file "
         "has 2",
         ""},
        {"IndexBeyondTheFileAhead",
         "f 1 2 12\nv 0 0 0\nv 1 0 0\n",
         {},
         counts,
         "error: tarnReadOBJ() failed: ",
         "error: model.obj:1: face names position 12, the file "
         "has 2",
         ""},
        {"IndexZero",
         "v 0 0 0\nvt 0 0\nf 1/0 1/1 1/1\n",
         {},
         counts,
         "error: tarnReadOBJ() failed: ",
         "error: model.obj:3: face names texture coordinate 0; indices count from 1",
         ""},
        {"RelativeIndexTooFar",
         "v 0 0 0\nvn 0 0 1\nf 1//-2 1//1 1//1\n",
         {},
         counts,
         "error: tarnReadOBJ() failed: ",
         "error: model.obj:3: face names normal -2, only 1 come before it",
         ""},
        // Of two faults the earlier stands, also when only the file's end
        // shows that an index ahead is out of range.
        {"IndexAheadBeyondTheFileBeforeIndexZero",
         "v 0 0 0\nf 1 1 9\nf 1 0 1\nv 1 0 0\n",
         {},
         counts,
         "error: ",
         "error: model.obj:2: face names position 9, the file has 2",
         ""},
        {"IndexAheadHeldLaterBeforeIndexZero",
         "f 1 2 3\nf 1 0 2\nv 0 0 0\nv 1 0 0\nv 0 1 0\n",
         {},
         counts,
         "error: ",
         "error: model.obj:2: face names position 0; indices count from 1",
         ""},
        {"FirstIndexBeyondNotTheLargest",
         "v 0 0 0\nf 1 1 9\nf 1 1 12\n",
         {},
         counts,
         "error: ",
         "error: model.obj:2: face names position 9, the file has 1",
         ""},
        {"FirstIndexBeyondOfAnyKind",
         "v 0 0 0\nf 1/5 1/1 1/1\nf 7 1 1\nvt 0 0\n",
         {},
         counts,
         "error: ",
         "error: model.obj:2: face names texture coordinate 5, the file has 1",
         ""},
        {"IndexAheadBeyondTheFileBeforeABadLibrary",
         "f 1 2 4\nmtllib lib.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n",
         {{"lib.mtl", "newmtl a\nKd 1 x 1\n"}},
         counts,
         "error: ",
         "error: model.obj:1: face names position 4, the file has 3",
         ""},
        {"BadNumber",
         "v 0 0 0\nv 1 x 0\n",
         {},
         counts,
         "v2 vt0 vn0 t0",
         "error: model.obj:2: bad number \"x\"",
         ""},
        {"ShortPosition",
         "v 0 0\n",
         {},
         counts,
         "v1 vt0 vn0 t0",
         "error: model.obj:1: a position needs 3 numbers, the line has 2",
         ""},
        {"TrailingWord",
         "vn 0 0 1 up\n",
         {},
         counts,
         "v0 vt0 vn1 t0",
         "error: model.obj:1: bad number \"up\"",
         ""},
        {"BadCorner",
         "v 0 0 0\nf 1 1 x\n",
         {},
         counts,
         "v1 vt0 vn0 t1",
         "error: model.obj:2: bad face corner \"x\"",
         ""},
        {"BadSmoothing",
         "s sometimes\n",
         {},
         counts,
         "v0 vt0 vn0 t0",
         "error: model.obj:1: bad smoothing group \"sometimes\"",
         ""},
        {"BadMaterialNumber",
         "mtllib lib.mtl\n",
         {{"lib.mtl", "newmtl a\nNs high\n"}},
         counts,
         "v0 vt0 vn0 t0",
         "error: lib.mtl:2: Ns needs a number, not \"high\"",
         ""},
        {"Utf16Refused",
         "\xFF\xFEv 1 2 3\n",
         {},
         counts,
         "error: tarnReadOBJ() failed: \"model.obj\" is UTF-16 text; OBJ files are read as UTF-8.",
         "error: model.obj: the file is UTF-16 text; OBJ files are read as UTF-8",
         ""},
        {"ControlBytesShownInWarnings",
         "v 0 0 0\nx\x01y 1\n",
         {},
         counts,
         "v1 vt0 vn0 t0",
         "v1 vt0 vn0 t0",
         "model.obj:2: skipped 1 line of the unknown keyword \"x\\x01y\""},
        {"BadMaterialLineEnd",
         "mtllib two.mtl\n",
         {{"two.mtl", "newmtl b\nKd 1 0 0 0.5\n"}},
         counts,
         "v0 vt0 vn0 t0",
         "error: two.mtl:2: bad number \"0.5\"",
         ""},
        {"CommentAfterData",
         "v 1 2 3 # corner\nf 1 1 1 # one\n",
         {},
         counts,
         "v1 vt0 vn0 t1",
         "v1 vt0 vn0 t1",
         ""},
    };
}

// googletest calls this to print a row; by default it would dump the bytes of the struct.
void PrintTo(const Rule& rule, std::ostream* out)
{
    *out << rule.name;
}

class RealFileRule : public testing::TestWithParam<Rule> {};

void expectAspect(const Outcome& outcome, const Rule& rule, const char* expected)
{
    std::string want = expected;
    // rfind with position 0 looks for a match at the very start, so it is a test for a prefix. It
    // is used twice: to see that a failure is wanted, and to compare the message as far as the row
    // spells it out.
    if (want.rfind("error: ", 0) == 0) {
        EXPECT_FALSE(outcome.model);
        EXPECT_EQ(("error: " + outcome.error).rfind(want, 0), 0u) << outcome.error;
        return;
    }
    // Fatal, since the aspect reads the model. It ends only this helper, and the caller goes on to
    // its next check.
    ASSERT_TRUE(outcome.model) << outcome.error;
    EXPECT_EQ(rule.aspect(outcome.model.get()), want);
}

TEST_P(RealFileRule, StrictAndRealGiveTheirOwn)
{
    const Rule& rule = GetParam();
    TempDir dir;
    for (const auto& file : rule.files) {
        std::string name = file.first;
        // Makes the one directory level that rows such as sub/lib.mtl use. A second file in the
        // same directory finds it there already, which does no harm.
        if (name.find('/') != std::string::npos)
            mkdir(dir.file(name.substr(0, name.find('/'))).c_str(), 0700);
        dir.write(name, file.second);
    }
    std::string path = dir.write("model.obj", rule.obj);
    // Messages name the file as the caller did.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // Both modes read the same files from inside the directory, by bare name, so the expected
    // messages can be written out in full.
    Outcome strict = readWith("model.obj", true);
    Outcome real = readWith("model.obj", false);
    // Leaves the directory before dir goes out of scope, and before a failed check can end the
    // test inside it.
    ASSERT_EQ(chdir("/"), 0);
    {
        SCOPED_TRACE("strict");
        expectAspect(strict, rule, rule.strict);
    }
    {
        SCOPED_TRACE("real");
        expectAspect(real, rule, rule.real);
        // Compared as a prefix, because some messages go on with a path or a system error that the
        // row leaves out.
        std::string warnings = join(real.warnings);
        EXPECT_EQ(warnings.rfind(rule.realWarnings, 0), 0u) << warnings;
        // An empty text is a prefix of every other, so the check above can't fail for such a row;
        // here it has to be an exact match.
        if (!*rule.realWarnings) {
            EXPECT_EQ(warnings, "");
        }
    }
    EXPECT_EQ(strict.out + real.out, "");
}

std::string ruleName(const testing::TestParamInfo<Rule>& row)
{
    // The name becomes part of the test's name, so it must be unique and made of letters, digits
    // and underscores.
    return row.param.name;
}

// Makes one test per row, such as Table/RealFileRule.StrictAndRealGiveTheirOwn/ShortFacesSkipped,
// which can be run alone by that name.
INSTANTIATE_TEST_SUITE_P(Table, RealFileRule, testing::ValuesIn(rules()), ruleName);

// ---- The triangles' own materials and smoothing groups ---------------------

std::string perTriangle(const TarnModel* m)
{
    // A null list gives "-", so a list that isn't kept looks different from one full of zeros:
    // "materials 1,2 smoothing -".
    auto list = [m](const unsigned int* values) {
        std::string text = values ? "" : "-";
        for (unsigned i = 0; values && i < m->trianglecount; ++i)
            text += (i ? "," : "") + std::to_string(values[i]);
        return text;
    };
    return "materials " + list(m->trianglematerials) + " smoothing " + list(m->trianglesmoothing);
}

// Kept only when a triangle needs them, alike on one thread and on several.
TEST(RealFileReading, KeepsTriangleMaterialsAndSmoothingOnlyWhenNeeded)
{
    TempDir dir;
    dir.write("lib.mtl", "newmtl red\nnewmtl white\n");
    const std::string head = "mtllib lib.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n";
    // A list of materials is needed as soon as one triangle differs from what its group says. In
    // the third row, group a starts with red, 1, and is taken up again while white, 2, is current,
    // so the list is 1,2,2. No usemtl line and "usemtl default" both mean material 0 and need no
    // list.
    const struct {
        const char* name;
        std::string obj;
        const char* kept;
    } rows[] = {
        {"one material per group", "g a\nusemtl red\nf 1 2 3\ng b\nusemtl white\nf 1 2 3\n",
         "materials - smoothing -"},
        {"a change within a group", "g a\nusemtl red\nf 1 2 3\nusemtl white\nf 1 2 3\n",
         "materials 1,2 smoothing -"},
        {"a group met again under another",
         "g a\nusemtl red\nf 1 2 3\ng b\nusemtl white\nf 1 2 3\ng a\nf 3 2 1\n",
         "materials 1,2,2 smoothing -"},
        {"two names of material 0", "f 1 2 3\nusemtl default\nf 1 2 3\n",
         "materials - smoothing -"},
        {"smoothing off only", "s 1\ns off\nf 1 2 3\ns 0\nf 1 2 3\n", "materials - smoothing -"},
        {"smoothing after a face", "f 1 2 3\ns 2\nf 1 2 3\n", "materials - smoothing 0,2"},
    };
    for (const auto& row : rows) {
        std::string path = dir.write("model.obj", head + row.obj);
        for (int threads : {1, 4}) {
            SCOPED_TRACE(std::string(row.name) + " on " + std::to_string(threads));
            // Chunks of 16 bytes cut these short files between almost any two lines, so a change
            // of material or smoothing often lies in an earlier chunk than the triangle it applies
            // to.
            tarn::setReadChunkBytes(threads > 1 ? 16 : 0);
            // Counter of the real-file reads done on threads. The difference after the read shows
            // that four threads were really used; a silent return to one thread would give the
            // same model and prove nothing.
            unsigned long threaded = tarn::realReadsOnThreads();
            fuzz::Reading reading = fuzz::readWith(path, threads, false);
            tarn::setReadChunkBytes(0);
            // Takes over the model, so it is released on each way out of the loop body.
            ModelPtr model(reading.model);
            ASSERT_TRUE(model) << reading.error;
            EXPECT_EQ(tarn::realReadsOnThreads() - threaded, threads > 1 ? 1u : 0u);
            EXPECT_EQ(perTriangle(model.get()), row.kept);
        }
    }
}

// ---- Warnings --------------------------------------------------------------

TEST(RealFileWarnings, OneLinePerKindOnStandardErrorWithoutACallback)
{
    TempDir dir;
    std::string text = "v 0 0 0\n";
    for (int i = 0; i < 10000; ++i)
        text += "vp 1 2\nbevel on\n";
    std::string path = dir.write("many.obj", text);
    testing::internal::CaptureStderr();
    // Null options mean the defaults, the real-file mode without a callback, and the warnings then
    // go to standard error.
    ModelPtr model(tarnReadOBJWithOptions(path.c_str(), nullptr, nullptr, 0));
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(model);
    EXPECT_EQ(err, path + ":2: skipped 10000 \"vp\" lines: a model keeps no such data\n" + path +
                       ":3: skipped 10000 \"bevel\" lines: a model keeps no such data\n");
}

TEST(RealFileWarnings, DeliveredAlsoWhenTheReadFails)
{
    TempDir dir;
    std::string path = dir.write("bad.obj", "vp 1\nf 1 2 3\n");
    Outcome real = readWith(path, false);
    EXPECT_FALSE(real.model);
    EXPECT_EQ(real.warnings.size(), 1u);
}

TEST(RealFileReading, FailsCleanlyOnFilesItCannotRead)
{
    TempDir dir;
    // Nobody writes to this pipe, so a plain open for reading would wait for ever. The test
    // finishing at all is part of what it checks.
    mkfifo(dir.file("pipe.obj").c_str(), 0600);
    char error[256];
    EXPECT_EQ(tarnReadOBJWithOptions(dir.file("none.obj").c_str(), nullptr, error, sizeof error),
              nullptr);
    EXPECT_EQ(std::string(error),
              "can't open \"" + dir.file("none.obj") + "\": No such file or directory");
    EXPECT_EQ(tarnReadOBJWithOptions(dir.file("pipe.obj").c_str(), nullptr, error, sizeof error),
              nullptr);
    EXPECT_EQ(std::string(error),
              "can't open \"" + dir.file("pipe.obj") + "\": not a regular file");
    // A library that is a pipe is skipped like a missing one, without blocking.
    mkfifo(dir.file("pipe.mtl").c_str(), 0600);
    std::string path = dir.write("m.obj", "mtllib pipe.mtl\n");
    Outcome real = readWith(path, false);
    EXPECT_TRUE(real.model);
    // One warning, and it gives the real reason, not a regular file, where a missing library would
    // say that there is no such file.
    ASSERT_EQ(real.warnings.size(), 1u);
    EXPECT_NE(real.warnings[0].find("not a regular file"), std::string::npos);
}

TEST(RealFileReading, LargeFileMatchesStrictWhereTheyAgree)
{
    // Many groups, faces and growth of every array: the one-pass reader's
    // arrays must come out as the two-pass reader's.
    TempDir dir;
    // 30000 entries of each kind and 10000 triangles. The text keeps to what both modes read
    // alike: whole keywords, three numbers to a position, full corners and no materials.
    std::ostringstream text;
    for (int i = 0; i < 30000; ++i)
        text << "v " << i << " " << i * 0.5 << " -" << i << "\nvt 0." << i << " 1\nvn 0 0 1\n";
    for (int i = 1; i + 2 <= 30000; i += 3) {
        // i takes the values 1, 4, 7 and so on, so this holds at 1, 301, 601 and then every 300. i
        // / 900 stays the same for three such lines in a row, which names part0 three times before
        // part1: groups are met again as well as added.
        if (i % 300 == 1)
            text << "g part" << (i / 900) << "\n";
        text << "f " << i << "/" << i << "/" << i << " " << i + 1 << "/" << i + 1 << "/" << i + 1
             << " " << i + 2 << "/" << i + 2 << "/" << i + 2 << "\n";
    }
    std::string path = dir.write("big.obj", text.str());
    char error[256];
    ModelPtr plain(tarnTryReadOBJ(path.c_str(), error, sizeof error));
    ASSERT_TRUE(plain) << error;
    Outcome real = readWith(path, false);
    ASSERT_TRUE(real.model) << real.error;
    expectSameModel(plain.get(), real.model.get());
}

} // namespace

// ---- Faults ----------------------------------------------------------------

namespace {

// Made to reach many parts of the library reader: a texture map with an option and a blank in its
// file name, a keyword it doesn't know, and a second definition of the default material.
const char* const faultLibrary = "newmtl red\nKd 1 0 0\nmap_Kd -s 2 2 wood grain.png\nKq 1\n"
                                 "newmtl default\nKd 0 1 0\n";
// Does the same for the model reader: a missing library, a position with a colour, a polyline, an
// object and a group, a material that no library defines, a smoothing group and a face to split.
const char* const faultModel = "mtllib lib.mtl gone.mtl\nv 0 0 0 1 0 0\nv 1 0 0\nv 0 1 0\n"
                               "vt 0 0\nvn 0 0 1\nl 1 2\no a\nusemtl red\nf 1/1/1 2/1/1 3/1/1\n"
                               "g b\nusemtl blue\ns 1\nf 3 2 1 1\n";

// Drops the warnings. The fault tests read the same files many times, and without a callback each
// read would write them to standard error.
void quiet(void*, const char*) {}

TarnReadOptions quietOptions()
{
    TarnReadOptions options = tarnDefaultReadOptions();
    options.warning = quiet;
    return options;
}

// The message of a read that ran out of memory, in any of its readers' words.
void expectOutOfMemory(const std::string& error)
{
    EXPECT_TRUE(error.find("memory ran out") != std::string::npos ||
                error.find("out of memory") != std::string::npos ||
                error.find(strerror(ENOMEM)) != std::string::npos)
        << error;
}

// Writes text as model.obj beside the fault library; returns its path.
std::string writeFaultFiles(TempDir& dir, const std::string& text)
{
    dir.write("lib.mtl", faultLibrary);
    return dir.write("model.obj", text);
}

} // namespace

TEST(RealFileFaults, EveryFailedAllocationIsAFailureThatReleasesEverything)
{
    if (!faults::allocationsCanFail())
        GTEST_SKIP() << "allocations can't be made to fail here";
    TempDir dir;
    // A line longer than the first block makes the scanner grow its buffer.
    std::string text = "# " + std::string(1 << 20, 'c') + "\n" + faultModel;
    std::string path = writeFaultFiles(dir, text);
    // The lambdas below capture these options by reference, so a change made here reaches every
    // repeated read.
    TarnReadOptions options = quietOptions();
    ModelPtr reference(tarnReadOBJWithOptions(path.c_str(), &options, nullptr, 0));
    ASSERT_TRUE(reference);
    // The three functions are the read to repeat, the check of a model that came through, and the
    // check of the message when none did. A model that comes back in spite of a failed allocation
    // must equal the reference in full; half a model is not accepted.
    ReadFailures reads = everyAllocationOfAReadFailing(
        [&](char* error, size_t errorsize) {
            return tarnReadOBJWithOptions(path.c_str(), &options, error, errorsize);
        },
        [&](const TarnModel* model) { expectSameModel(model, reference.get()); },
        expectOutOfMemory);
    // Asks for a fair number of allocations, so the test can't pass because hardly one was made to
    // fail.
    EXPECT_GT(reads.calls, 40);
    // Not every failed allocation has to fail the read, but on one thread most of them do.
    EXPECT_GT(reads.failures, reads.calls / 2);
}

// On several threads, each allocation failing in turn: memory that runs out
// on threads, in either mode, has one thread read the file instead, which
// gives the model; only an allocation before the threads start fails the
// read, which releases everything and names no line.
TEST(RealFileFaults, FailedAllocationsOnSeveralThreadsReleaseEverything)
{
    if (!faults::allocationsCanFail())
        GTEST_SKIP() << "allocations can't be made to fail here";
    const std::string strictText = "mtllib lib.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\ng a\nusemtl red\n"
                                   "f 1 2 3\ng b\nf 1 2 3 1\nv 1 1 1\nf -1 -2 -3\n";
    std::string longStrict = strictText;
    // "mtllib lib.mtl" and its newline are 15 characters, so the library is named only once. The
    // text grows to at least 20480 bytes, which is five chunks of 4096.
    while (longStrict.size() < 5 * 4096)
        longStrict += strictText.substr(15); // without its mtllib line
    // Chunks of 40 bytes are cut in order; of 4096, the strict reading
    // looks for the cuts on its threads.
    const struct {
        bool strict;
        std::string text;
        size_t chunk;
    } cases[] = {
        {false, std::string(faultModel) + faultModel + faultModel, 40},
        {true, strictText, 40},
        {true, longStrict, 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strict ? "strict" : "real-file");
        TempDir dir;
        std::string path = writeFaultFiles(dir, c.text);
        TarnReadOptions options = quietOptions();
        options.strict = c.strict;
        // The reference is read on one thread, so the comparisons below also show that threads
        // give the same model.
        options.threads = 1;
        ModelPtr reference(tarnReadOBJWithOptions(path.c_str(), &options, nullptr, 0));
        ASSERT_TRUE(reference);
        options.threads = 3;
        tarn::setReadChunkBytes(c.chunk);
        // The C library keeps what the first threads of the process take.
        ModelPtr(tarnReadOBJWithOptions(path.c_str(), &options, nullptr, 0));
        // The counter is taken after the warm-up read above, which must not be counted.
        unsigned long threaded = tarn::realReadsOnThreads();
        ReadFailures reads = everyAllocationOfAReadFailing(
            [&](char* error, size_t errorsize) {
                return tarnReadOBJWithOptions(path.c_str(), &options, error, errorsize);
            },
            [&](const TarnModel* model) { expectSameModel(model, reference.get()); },
            [&](const std::string& error) {
                expectOutOfMemory(error);
                // Memory running out is no fault of a line in the file, so the message must not
                // start with the path and a line number.
                EXPECT_EQ(error.find(path + ":"), std::string::npos) << error;
            });
        threaded = tarn::realReadsOnThreads() - threaded;
        tarn::setReadChunkBytes(0);
        EXPECT_GT(reads.calls, 20);
        // Few failures are allowed: the reads that ran out of memory on their threads have to come
        // back with a model after all.
        EXPECT_LE(reads.failures, 3);
        // The counter covers real-file reads, so it says nothing about the strict cases.
        if (!c.strict) {
            EXPECT_GT(threaded, 0u);
            // Reads that gave a model number calls - failures. If fewer than that were done on
            // threads, one thread must have taken over some of them. The cast keeps the comparison
            // between signed numbers.
            EXPECT_LT(long(threaded), reads.calls - reads.failures)
                << "no read was left to one thread";
        }
    }
}

TEST(RealFileFaults, EveryFailedReadIsAFailureWithTheFileItsReason)
{
    TempDir dir;
    std::string path = writeFaultFiles(dir, faultModel);
    TarnReadOptions options = quietOptions();
    ModelPtr reference(tarnReadOBJWithOptions(path.c_str(), &options, nullptr, 0));
    ASSERT_TRUE(reference);
    // Has the file fail at one place after another in the model and in its library. A read has to
    // end in the complete model or in a failure that gives the reason.
    ReadFailures reads = everyByteOfAReadFailing(
        [&](char* error, size_t errorsize) {
            return tarnReadOBJWithOptions(path.c_str(), &options, error, errorsize);
        },
        [&](const TarnModel* model) { expectSameModel(model, reference.get()); },
        [&](const std::string& error) {
            EXPECT_NE(error.find(": can't read the file: Input/output error"), std::string::npos)
                << error;
            // Either file can be the one that fails, and the message must begin with the path of
            // that file.
            EXPECT_TRUE(error.rfind(path, 0) == 0 || error.rfind(dir.file("lib.mtl"), 0) == 0)
                << error;
        });
    // Makes sure that the fault reached the reader at least once.
    EXPECT_GT(reads.failures, 0);
}

// ---- Progress -------------------------------------------------------------

namespace {

// One call of the progress callback: the bytes done so far and the total they run up to.
struct Report {
    unsigned long long done, total;
};

void record(void* user, unsigned long long done, unsigned long long total)
{
    static_cast<std::vector<Report>*>(user)->push_back({done, total});
}

} // namespace

TEST(ReadProgress, ReportsEveryFewMiBThenTheEndInBothModes)
{
    TempDir dir;
    std::string text;
    // A little over 13 MiB, enough for several reports that are at least 4 MiB apart.
    while (text.size() < (size_t(13) << 20))
        text += "v 0.125 0.25 0.5\nv 1.125 1.25 1.5\nv 2.125 2.25 2.5\nf -3 -2 -1\n";
    std::string path = dir.write("large.obj", text);
    const unsigned long long size = text.size();
    struct Case {
        int strict, threads;
        unsigned long long total;
    } cases[] = {{0, 1, size}, {1, 1, size}};
    // On one thread the total is the size of the file, in both modes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strict ? "strict" : "real-file");
        std::vector<Report> reports;
        TarnReadOptions options = tarnDefaultReadOptions();
        options.strict = c.strict;
        options.threads = c.threads;
        options.progress = record;
        options.progressuser = &reports;
        char error[512] = "";
        ModelPtr model(tarnReadOBJWithOptions(path.c_str(), &options, error, sizeof error));
        ASSERT_TRUE(model) << error;
        ASSERT_GE(reports.size(), 3u);
        // For 13 MiB this allows 13 / 4 + 1 = 4 reports: one for every full 4 MiB, and the end.
        EXPECT_LE(reports.size(), c.total / (4 << 20) + 1);
        for (size_t i = 0; i < reports.size(); ++i) {
            EXPECT_EQ(reports[i].total, c.total);
            // Leaves out the last gap. The final report comes at the end of the file, however
            // close the one before it was, so the distance to it can be less than 4 MiB.
            if (i + 2 < reports.size()) {
                EXPECT_GE(reports[i + 1].done - reports[i].done, 4u << 20) << i;
            }
        }
        // Together with the next line this asks for the end to be reported once, and last.
        EXPECT_LT(reports[reports.size() - 2].done, c.total);
        EXPECT_EQ(reports.back().done, c.total);
    }

    // On several threads both readings report once between their passes
    // (chunks set, so that they take threads on any number of cores).
    for (int strict = 0; strict < 2; ++strict) {
        SCOPED_TRACE(strict ? "strict on threads" : "real-file on threads");
        std::vector<Report> reports;
        TarnReadOptions options = tarnDefaultReadOptions();
        options.strict = strict;
        options.threads = 4;
        options.progress = record;
        options.progressuser = &reports;
        char error[512] = "";
        tarn::setReadChunkBytes(size_t(1) << 20);
        ModelPtr model(tarnReadOBJWithOptions(path.c_str(), &options, error, sizeof error));
        tarn::setReadChunkBytes(0);
        ASSERT_TRUE(model) << error;
        ASSERT_EQ(reports.size(), 2u);
        // Both passes go over the whole file, so the total is twice its size: the first report
        // stands at half, the second at the end.
        EXPECT_EQ(reports[0].done, size);
        EXPECT_EQ(reports[0].total, 2 * size);
        EXPECT_EQ(reports[1].done, 2 * size);
        EXPECT_EQ(reports[1].total, 2 * size);
    }

    // A failed read stops without its last report; no callback, no reports.
    // The real-file reading on threads leaves the bad file to one thread,
    // whose reports go on from where counting ended.
    text += "f 1 2 999999999\n";
    // Appends a face with an index far beyond the positions in the file. It stands at the very
    // end, so reports have been made by the time the read fails.
    path = dir.write("large.obj", text);
    for (int threads : {1, 4})
        for (int strict = 0; strict < 2; ++strict) {
            std::vector<Report> reports;
            TarnReadOptions options = tarnDefaultReadOptions();
            options.strict = strict;
            options.threads = threads;
            options.progress = record;
            options.progressuser = &reports;
            EXPECT_FALSE(ModelPtr(tarnReadOBJWithOptions(path.c_str(), &options, nullptr, 0)));
            EXPECT_FALSE(reports.empty());
            for (size_t i = 0; i < reports.size(); ++i) {
                // A report with done equal to total would tell the caller that the read had
                // finished.
                EXPECT_LT(reports[i].done, reports[i].total);
                if (i > 0) {
                    // Going on from where counting ended means that the numbers may stand still
                    // but must not jump back when one thread takes over.
                    EXPECT_GE(reports[i].done, reports[i - 1].done);
                }
            }
            // progressuser stays set on purpose: the callback alone decides whether there are
            // reports.
            options.progress = nullptr;
            EXPECT_FALSE(ModelPtr(tarnReadOBJWithOptions(path.c_str(), &options, nullptr, 0)));
        }
}

// ---- Texture map paths ----------------------------------------------------

TEST(TextureMapPath, TheBareNameBesideTheLibraryWhenThePathNamesNoFile)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("mtl").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("mtl/tex").c_str(), 0700), 0);
    // Empty files will do, because the lookup asks whether a file is there and doesn't read the
    // picture.
    dir.write("mtl/wood.png", "");
    dir.write("mtl/wood.jpg", "");
    dir.write("mtl/tex/wood.png", "");
    std::string objpath = dir.file("model.obj");
    ASSERT_EQ(mkdir(dir.file("abs").c_str(), 0700), 0);
    dir.write("abs/w.ppm", "");
    dir.write("mtl/w.ppm", "");
    const std::string absolute = dir.file("abs/w.ppm");
    const std::string gone = dir.file("abs/gone.ppm");
    // An expected path that starts with "/" is compared as it stands; others are taken below the
    // temporary directory, whose name isn't known beforehand.
    struct Case {
        const char* file;
        const char* expected; // below dir, or from the root
    } cases[] = {
        {"wood.png", "mtl/wood.png"},
        {"tex/wood.png", "mtl/tex/wood.png"}, // found as written, though a bare one is there too
        {"tex\\wood.png", "mtl/tex/wood.png"},
        {"/home/maker/models/wood.png", "mtl/wood.png"},
        {"C:\\models\\wood.jpg", "mtl/wood.jpg"},
        {"C:wood.jpg", "mtl/wood.jpg"},
        {"..\\textures\\wood.jpg", "mtl/wood.jpg"},
        {"D:\\gone\\missing.png", "mtl/D:/gone/missing.png"}, // neither: as resolved
        {"missing.png", "mtl/missing.png"},
        {"folder/", "mtl/folder/"},
        // A path from the root is taken as written where it stands.
        {absolute.c_str(), absolute.c_str()},
        {gone.c_str(), gone.c_str()},
    };
    // A model with a path, a material with a library and a map with a file are all these cases
    // set; the other fields are zero. The strings belong to the test, so the model is not passed
    // to tarnFreeModel.
    TarnModel model;
    memset(&model, 0, sizeof model);
    model.path = const_cast<char*>(objpath.c_str());
    TarnMaterial material;
    memset(&material, 0, sizeof material);
    // The library lies in mtl/, which is therefore the directory that relative names start from.
    // C:\models\wood.jpg names no file here, so its last part is tried in that directory and
    // mtl/wood.jpg is found. D:\gone\missing.png has no such match and comes back as first
    // resolved, with its backslashes turned into slashes.
    material.library = const_cast<char*>("mtl/lib.mtl");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TarnTextureMap map;
        memset(&map, 0, sizeof map);
        map.file = const_cast<char*>(c.file);
        char* path = tarnTextureMapPath(&model, &material, &map);
        ASSERT_TRUE(path);
        EXPECT_EQ(std::string(path), c.expected[0] == '/' ? c.expected : dir.file(c.expected));
        // Each call returns memory of its own, which is released within the loop.
        free(path);
    }
    // An absolute path that names a file is that file.
    dir.write("elsewhere/own.png", "");
    std::string own = dir.file("elsewhere/own.png");
    TarnTextureMap map;
    memset(&map, 0, sizeof map);
    map.file = const_cast<char*>(own.c_str());
    char* path = tarnTextureMapPath(&model, &material, &map);
    ASSERT_TRUE(path);
    EXPECT_EQ(std::string(path), own);
    free(path);
}

namespace {

// Libraries by path, and every path asked for.
struct Shelf {
    std::vector<std::pair<std::string, std::string>> libraries;
    std::vector<std::string> asked;
};

// Looks a library up by its full path. The pointer it returns leads into the shelf's own string,
// so the shelf must stay unchanged and alive during the read.
const char* fromShelf(void* user, const char* path, size_t* size)
{
    Shelf* shelf = static_cast<Shelf*>(user);
    // Noted before the search, so paths that aren't found are on the list too. The test checks the
    // order of the questions by it.
    shelf->asked.push_back(path);
    for (const auto& [name, bytes] : shelf->libraries)
        if (name == path) {
            *size = bytes.size();
            return bytes.data();
        }
    // Null says that there is no such library. An empty library would be a pointer with the size
    // 0.
    return nullptr;
}

} // namespace

// The libraries of a model read from memory come from the function, by the
// directory of the model's name; one it has not is missing, as a file is.
TEST(ReadFromMemory, LibrariesComeFromTheFunction)
{
    const std::string model = "mtllib car.mtl gone.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                              "usemtl red\nf 1 2 3\n";
    Shelf shelf;
    // The key is the directory of the name given to the read, models/, followed by the name on the
    // mtllib line. car.mtl alone would not be found.
    shelf.libraries = {{"models/car.mtl", "newmtl red\nKd 1 0 0\n"}};
    std::vector<std::string> warnings;
    TarnReadOptions options = tarnDefaultReadOptions();
    options.library = fromShelf;
    options.libraryuser = &shelf;
    options.warning = collect;
    options.warninguser = &warnings;
    char error[512] = "";
    // The name models/car.obj need not exist on disk. It serves for the path in the model, for the
    // messages and for the directory of the libraries.
    ModelPtr real(tarnReadOBJFromMemory(model.data(), model.size(), "models/car.obj", &options,
                                        error, sizeof error));
    ASSERT_TRUE(real) << error;
    EXPECT_STREQ(real->path, "models/car.obj");
    // First whether the whole rest of the line names one, as a file would.
    EXPECT_EQ(shelf.asked, (std::vector<std::string>{"models/car.mtl gone.mtl", "models/car.mtl",
                                                     "models/gone.mtl"}));
    // The default and red from car.mtl. The missing gone.mtl costs a warning and takes nothing
    // away from the library that was found.
    ASSERT_EQ(real->materialcount, 2u);
    EXPECT_EQ(real->materials[1].diffuse[0], 1.0f);
    EXPECT_EQ(real->materials[1].diffuse[1], 0.0f);
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "models/car.obj:1: can't open the material library "
                            "\"models/gone.mtl\" (No such file or directory): its materials "
                            "take the default values"}));

    // The strict reading fails on the missing one.
    options.strict = 1;
    // Nothing has to be released here, since a failed read returns null. The message names
    // gone.mtl, the second word of the line, which is the one the strict reading takes.
    EXPECT_FALSE(tarnReadOBJFromMemory(model.data(), model.size(), "models/car.obj", &options,
                                       error, sizeof error));
    EXPECT_STREQ(error, "tarnReadMTL() failed: can't open material file \"models/gone.mtl\".");

    // Without a function no library is there, whatever the disk holds.
    TempDir dir;
    // Both files really exist this time, so a reader that turned to the disk would find red with
    // its values from the library.
    std::string path = dir.write("car.obj", model);
    dir.write("car.mtl", "newmtl red\nKd 1 0 0\n");
    warnings.clear();
    options = tarnDefaultReadOptions();
    options.warning = collect;
    options.warninguser = &warnings;
    ModelPtr alone(tarnReadOBJFromMemory(model.data(), model.size(), path.c_str(), &options, error,
                                         sizeof error));
    ASSERT_TRUE(alone) << error;
    // 0.8 is the default value. The library on the disk says 0, so the reader didn't open it.
    EXPECT_EQ(alone->materials[1].diffuse[1], 0.8f);
    EXPECT_EQ(warnings.size(), 2u); // the libraries, the material
}

TEST(ReadFromMemory, NoBytesAreAnEmptyModelAndBadBytesFailByName)
{
    char error[512] = "";
    // A null pointer is fine together with the size 0, and null options stand for the defaults.
    ModelPtr empty(tarnReadOBJFromMemory(nullptr, 0, "empty.obj", nullptr, error, sizeof error));
    ASSERT_TRUE(empty) << error;
    EXPECT_EQ(empty->vertexcount, 0u);
    // The length 9 is given because the text contains NUL bytes, where a string made without it
    // would end. The literal is in two parts because "E" is a hexadecimal digit and would
    // otherwise be read as part of \x7f.
    const std::string garbage("\x7f"
                              "ELF\x02\x01\x01\0\0",
                              9);
    EXPECT_FALSE(tarnReadOBJFromMemory(garbage.data(), garbage.size(), "x.obj", nullptr, error,
                                       sizeof error));
    EXPECT_STREQ(error, "x.obj: holds NUL bytes: not an OBJ text file");
}

// ---- Polylines and points --------------------------------------------------

namespace {

// Each record as elementRecords gives it, or "none".
std::string elements(const TarnModel* m)
{
    // A record reads "l box/red 1/1 2/2 3": the kind, the group and material, then the corners
    // with relative indices already resolved.
    std::vector<std::string> parts = fuzz::elementRecords(m);
    return parts.empty() ? "none" : join(parts);
}

} // namespace

// Read on one thread and on four (in chunks of 64 bytes), with the same
// records or the same failure; the strict dialect keeps none.
TEST(RealFileElements, KeptInTheirGroupsWithTheirMaterials)
{
    // Each tenth line starts a new group, w0 to w3, so there are 4 group lines and 36 polylines.
    // The text is much longer than a chunk of 64 bytes, and many polylines get their group and
    // material from an earlier chunk.
    std::string wires;
    for (int i = 0; i < 40; ++i)
        wires += i % 10 == 0 ? "g w" + std::to_string(i / 10) + "\nusemtl blue\n" : "l 1 2 -1\n";
    // An empty want marks the long row, whose records are counted instead of written out. In the
    // first row "l -3 -2/-1" comes after three positions and two texture coordinates, which makes
    // it 1 2/2; its group is box again, now with blue. Polylines are listed before points,
    // whatever their order in the file.
    const struct {
        const char* name;
        std::string obj;
        std::string want; // elements(), or "error: ..."
        std::string warnings;
    } rows[] = {
        {"with and without texture coordinates",
         "mtllib c.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 1\nvn 0 0 1\nl 1 2 3\ng box\n"
         "usemtl red\n"
         "l 1/1 2/2 3\nf 1 2 3\np 3 -1 1\ng dots\np 2//1\nusemtl blue\ng box\nl -3 -2/-1\n",
         "l default/default 1 2 3 | l box/red 1/1 2/2 3 | l box/blue 1 2/2 | p box/red 3 3 1 | "
         "p dots/red 2",
         ""},
        {"ahead of their positions", "l 1 2\nv 0 0 0\nv 1 0 0\n", "l default/- 1 2", ""},
        {"too few corners skipped", "v 0 0 0\nl 1\np\nl 1 1\nl # none\n", "l default/- 1 1",
         "model.obj:2: skipped 2 polylines with fewer than two corners | "
         "model.obj:3: skipped 1 \"p\" line without points"},
        {"across chunks", "mtllib c.mtl\nv 0 0 0\nv 1 0 0\n" + wires + "p 2\n", std::string(), ""},
        {"beyond the file", "v 0 0 0\nl 1 2\n",
         "error: model.obj:2: polyline names position 2, the file has 1", ""},
        {"zero", "v 0 0 0\np 1 0\n", "error: model.obj:2: point line names position 0; indices",
         ""},
        {"negative before the first", "v 0 0 0\nl 1 -2\n",
         "error: model.obj:2: polyline names position -2, only 1 come before it", ""},
        {"texture coordinate beyond", "v 0 0 0\nvt 0 0\nl 1/1 1/2\n",
         "error: model.obj:3: polyline names texture coordinate 2, the file has 1", ""},
        {"not a corner", "v 0 0 0\nl 1 x\n", "error: model.obj:2: bad polyline corner \"x\"", ""},
    };
    TempDir dir;
    dir.write("c.mtl", "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string path = dir.write("model.obj", row.obj);
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        std::string first;
        for (int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            tarn::setReadChunkBytes(threads > 1 ? 64 : 0);
            std::vector<std::string> warnings;
            TarnReadOptions options = tarnDefaultReadOptions();
            options.threads = threads;
            options.warning = collect;
            options.warninguser = &warnings;
            char error[512] = "";
            unsigned long threaded = tarn::realReadsOnThreads();
            ModelPtr model(tarnReadOBJWithOptions("model.obj", &options, error, sizeof error));
            tarn::setReadChunkBytes(0);
            // Only the long row must use threads. The others include short and faulty files, where
            // the result counts and not the way it was reached.
            if (row.want.empty()) {
                EXPECT_EQ(tarn::realReadsOnThreads() - threaded, threads > 1 ? 1u : 0u);
            }
            std::string got = model ? elements(model.get()) : "error: " + std::string(error);
            if (threads == 1)
                first = got;
            // The result on one thread is the measure for the one on four. This covers the
            // complete text, also for the long row and for messages that a row gives only in part.
            EXPECT_EQ(got, first);
            if (row.want.rfind("error: ", 0) == 0) {
                EXPECT_EQ(got.rfind(row.want, 0), 0u) << got;
            } else if (!row.want.empty()) {
                EXPECT_EQ(got, row.want);
            }
            // Checked for rows that fail as well, so a failing read must not add a warning the row
            // doesn't list.
            EXPECT_EQ(join(warnings), row.warnings);
        }
        if (row.want.empty()) { // the long row: four groups of nine polylines
            // 36 polylines and one point line are 37 records, with 36 bars between them.
            EXPECT_EQ(std::count(first.begin(), first.end(), '|'), 36) << first;
            // The file has two positions, so -1 is 2 and "l 1 2 -1" becomes 1 2 2. The point line
            // after the last wire still belongs to w3 and blue.
            EXPECT_NE(first.find("l w3/blue 1 2 2 | p w3/blue 2"), std::string::npos) << first;
        }
        // Read while the directory is still current, because the name is relative; the checks come
        // after leaving it.
        Outcome strict = readWith("model.obj", true);
        ASSERT_EQ(chdir("/"), 0);
        // Some rows hold a file that the strict reading may refuse, and then there is no model to
        // look at. Where there is one, polylines, points and their corners must all be absent.
        if (strict.model) {
            EXPECT_EQ(strict.model->lines, nullptr);
            EXPECT_EQ(strict.model->points, nullptr);
            EXPECT_EQ(strict.model->elementvertices, nullptr);
        }
    }
}
