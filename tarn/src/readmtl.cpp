// readmtl.cpp: reading MTL material libraries into a model's material table.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "scanner.h"

namespace tarn {

namespace {

void setStartValues(TarnMaterial* material)
{
    static const float diffuse[4] = {0.8f, 0.8f, 0.8f, 1.0f};
    static const float ambient[4] = {0.2f, 0.2f, 0.2f, 1.0f};
    static const float specular[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    static const float emissive[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    material->name = nullptr;
    memcpy(material->diffuse, diffuse, sizeof diffuse);
    memcpy(material->ambient, ambient, sizeof ambient);
    memcpy(material->specular, specular, sizeof specular);
    memcpy(material->emissive, emissive, sizeof emissive);
    material->shininess = 65.0f;
}

} // namespace

bool hasStartValues(const TarnMaterial* material)
{
    TarnMaterial start;
    setStartValues(&start);
    for (int i = 0; i < 3; ++i)
        if (material->ambient[i] != start.ambient[i] || material->diffuse[i] != start.diffuse[i] ||
            material->specular[i] != start.specular[i])
            return false;
    return material->shininess == start.shininess;
}

namespace {

void readColour(Scanner* s, float* rgb)
{
    for (int i = 0; i < 3 && readFloat(s, &rgb[i]); ++i) {
    }
}

// Both passes walk the file through this one loop, so they always agree on
// what is a material line. Returns the number of material lines.
template <bool Fill>
unsigned int scanLibrary(Scanner* s, TarnMaterial* materials, unsigned int count)
{
    unsigned int found = 0;
    TarnMaterial* current = Fill ? &materials[0] : nullptr;
    while (skipSpace(s)) {
        Word keyword = readWord(s);
        char first = keyword.begin[0];
        char second = keyword.size() > 1 ? keyword.begin[1] : '\0';
        if (first == 'n') {
            ++found;
            if (Fill && found < count) {
                current = &materials[found];
                current->name = copyWord(takeName(s));
            }
        } else if (Fill && first == 'K' && (second == 'a' || second == 'd' || second == 's')) {
            readColour(s, second == 'a'   ? current->ambient
                          : second == 'd' ? current->diffuse
                                          : current->specular);
        } else if (Fill && first == 'N' && second == 's') {
            float shininess;
            if (readFloat(s, &shininess)) {
                shininess /= 1000.0f;
                current->shininess = shininess * 128.0f;
            }
        }
        skipLine(s);
    }
    return found;
}

} // namespace

bool readMaterialLibrary(TarnModel* model, const char* name, Failure* failure)
{
    char* prefix = tarnDirPrefix(model->path);
    size_t prefixLength = strlen(prefix);
    size_t nameLength = strlen(name);
    char* filename = static_cast<char*>(malloc(prefixLength + nameLength + 1));
    memcpy(filename, prefix, prefixLength);
    memcpy(filename + prefixLength, name, nameLength + 1);
    free(prefix);

    FILE* file = fopen(filename, "r");
    if (!file) {
        fail(failure, false, "tarnReadMTL() failed: can't open material file \"%s\".", filename);
        free(filename);
        return false;
    }

    Scanner s;
    scannerOpen(&s, file);
    unsigned int count = 1 + scanLibrary<false>(&s, nullptr, 0);
    if (!s.readError) {
        rewind(file);
        scannerClose(&s);
        scannerOpen(&s, file);
    }
    if (s.readError) {
        fail(failure, false, "tarnReadMTL() failed: can't read material file \"%s\": %s.", filename,
             scannerErrorText(&s));
        scannerClose(&s);
        fclose(file);
        free(filename);
        return false;
    }
    free(filename);

    TarnMaterial* materials = static_cast<TarnMaterial*>(malloc(count * sizeof(TarnMaterial)));
    for (unsigned int i = 0; i < count; ++i)
        setStartValues(&materials[i]);
    materials[0].name = strdup("default");
    scanLibrary<true>(&s, materials, count);
    scannerClose(&s);
    fclose(file);

    // A file that changed between the passes may name fewer materials.
    for (unsigned int i = 1; i < count; ++i)
        if (!materials[i].name)
            materials[i].name = strdup("");

    freeMaterials(model->materials, model->materialcount);
    model->materials = materials;
    model->materialcount = count;
    return true;
}

} // namespace tarn

void tarnReadMTL(TarnModel* model, const char* name)
{
    tarn::Failure failure = {nullptr, false};
    if (!tarn::readMaterialLibrary(model, name, &failure))
        tarn::dieWith(&failure);
}
