// Reading and writing in a host program that chose a locale with a decimal comma.
#include "support.h"

#include <clocale>
#include <cstring>

namespace {

// The values cover signs, exponents and a leading point, and each of them has an exact place in
// the output. The face uses index 1 for texture coordinate and normal throughout because there is
// only one of each.
const char* const numbers = "mtllib numbers.mtl\n"
                            "v 1.5 -2.25e-3 1e5\n"
                            "v 0.000001 -0 .5\n"
                            "v 3.25E+2 +7 1000.125\n"
                            "vt 0.5 0.25\n"
                            "vn 0 0.6 -0.8\n"
                            "usemtl half\n"
                            "f 1/1/1 2/1/1 3/1/1\n";

// Appends the raw bytes, so the later comparison is bit for bit and even 0 and -0 differ. A null
// array adds nothing.
template <class T> void record(std::string* out, const T* values, size_t count)
{
    if (values)
        out->append(reinterpret_cast<const char*>(values), count * sizeof(T));
}

// Reads, processes and writes the fixtures and a file of many number forms;
// returns every float read and every byte written.
std::string convertAll(const TempDir& dir)
{
    // Written again on each call, since the library written beside a copy can carry the same name
    // and replace this one.
    dir.write("numbers.mtl", "newmtl half\nKd 0.5 0.25 0.125\nNs 96.5\nNi 1.45\nd 0.75\n"
                             "map_Kd -s 1.5 2.5 -bm 0.25 wood.png\n");
    const std::string inputs[] = {TARN_FIXTURES "/cube.obj", TARN_FIXTURES "/shapes.obj",
                                  dir.write("numbers.obj", numbers)};
    std::string result;
    int n = 0;
    for (const std::string& input : inputs) {
        char error[256] = "";
        ModelPtr model(tarnTryReadOBJ(input.c_str(), error, sizeof error));
        EXPECT_TRUE(model) << error;
        if (!model)
            continue;
        // Element 0 of the vertex, normal and texture coordinate arrays is unused: element i
        // starts at 3 * i, or 2 * i for texture coordinates, so the first 3 or 2 floats are
        // skipped.
        record(&result, model->vertices + 3, 3 * size_t(model->vertexcount));
        // The null test comes before the offset is added, because record() recognises only a null
        // pointer itself.
        record(&result, model->normals ? model->normals + 3 : nullptr,
               3 * size_t(model->normalcount));
        record(&result, model->texcoords ? model->texcoords + 2 : nullptr,
               2 * size_t(model->texcoordcount));
        for (unsigned int i = 0; i < model->materialcount; ++i)
            record(&result, &model->materials[i].diffuse[0], 13);
        ModelPtr real(tarnReadOBJWithOptions(input.c_str(), nullptr, error, sizeof error));
        EXPECT_TRUE(real) << error;
        if (real) {
            record(&result, real->vertices + 3, 3 * size_t(real->vertexcount));
            // The count is the span from diffuse up to setfields, so a field added between them is
            // compared too. A pointer placed there could differ from run to run.
            for (unsigned int i = 0; i < real->materialcount; ++i)
                record(&result, &real->materials[i].diffuse[0],
                       (offsetof(TarnMaterial, setfields) - offsetof(TarnMaterial, diffuse)) /
                           sizeof(float));
            for (unsigned int i = 0; i < real->materialcount; ++i)
                if (const TarnTextureMap* map = real->materials[i].diffusemap)
                    record(&result, map->scale, 3);
        }
        // Gives the model normals before the write, which asks for MODEL_SMOOTH.
        tarnFaceNormals(model.get());
        tarnVertexNormals(model.get(), 60.0f);
        std::string out = dir.file("out" + std::to_string(++n) + ".obj");
        testing::internal::CaptureStdout();
        tarnWriteOBJ(model.get(), out.c_str(), MODEL_SMOOTH | MODEL_TEXTURE | MODEL_MATERIAL);
        result += testing::internal::GetCapturedStdout();
        result +=
            readText(out) +
            readText(dir.file(std::string(
                strrchr(model->mtllib, '/') ? strrchr(model->mtllib, '/') + 1 : model->mtllib)));
    }
    return result;
}

} // namespace

TEST(Locale, ADecimalCommaChangesNothingReadOrWritten)
{
    TempDir dir;
    ASSERT_NE(setlocale(LC_ALL, "C"), nullptr);
    const std::string inC = convertAll(dir);
    const char* comma = nullptr;
    // A successful setlocale() is not enough: the locale must also report a comma as its decimal
    // point.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"})
        if (setlocale(LC_ALL, name) && strcmp(localeconv()->decimal_point, ",") == 0) {
            comma = name;
            break;
        }
    if (!comma) {
        // A rejected candidate may still be in force, and the locale belongs to the whole process.
        setlocale(LC_ALL, "C");
        GTEST_SKIP() << "no locale with a decimal comma here; scripts/setup.sh makes de_DE.UTF-8";
    }
    const std::string inComma = convertAll(dir);
    // Restored before the checks, so that failure messages and later tests run in "C".
    setlocale(LC_ALL, "C");
    EXPECT_TRUE(inComma == inC) << "in " << comma;
    // Equal results could both be wrong, so two lines are checked outright: -2.25e-3 must come out
    // as -0.002250 and 1e5 as 100000.000000.
    EXPECT_NE(inC.find("\nv 1.500000 -0.002250 100000.000000\n"), std::string::npos);
    EXPECT_NE(inC.find("\nKd 0.500000 0.250000 0.125000\n"), std::string::npos);
}
