// readmtl.cpp: reading MTL material libraries into a model's material table.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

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
    setMaterialExtras(material);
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
// what is a material line. Returns the number of material lines, or false
// when there are more than a table can hold or a name can't be copied.
template <bool Fill>
bool scanLibrary(Scanner* s, TarnMaterial* materials, unsigned int count, unsigned int* found)
{
    *found = 0;
    TarnMaterial* current = Fill ? &materials[0] : nullptr;
    while (skipSpace(s)) {
        Word keyword = readWord(s);
        char first = keyword.begin[0];
        char second = keyword.size() > 1 ? keyword.begin[1] : '\0';
        if (first == 'n') {
            // Entry 0 is the built-in material, and the count stays below
            // UINT_MAX as the model's counters do.
            if (*found == UINT_MAX - 2)
                return false;
            ++*found;
            if (Fill && *found < count) {
                current = &materials[*found];
                current->name = copyWord(takeName(s));
                if (!current->name)
                    return false;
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
    return true;
}

} // namespace

bool readMaterialLibrary(TarnModel* model, const char* name, Failure* failure)
{
    char* prefix = tarnDirPrefix(model->path);
    size_t prefixLength = prefix ? strlen(prefix) : 0;
    size_t nameLength = strlen(name);
    char* filename = prefix ? static_cast<char*>(malloc(prefixLength + nameLength + 1)) : nullptr;
    if (!filename) {
        free(prefix);
        fail(failure, false,
             "tarnReadMTL() failed: can't read material file \"%s\": out of memory.", name);
        failure->outOfMemory = true;
        return false;
    }
    memcpy(filename, prefix, prefixLength);
    memcpy(filename + prefixLength, name, nameLength + 1);
    free(prefix);

    const char* refusal;
    const char* bytes = nullptr;
    size_t size = 0;
    FILE* file = nullptr;
    if (librarySource) {
        if (!libraryBytes(filename, &bytes, &size)) {
            fail(failure, false, "tarnReadMTL() failed: can't open material file \"%s\".",
                 filename);
            free(filename);
            return false;
        }
    } else if (!(file = openRegularFile(filename, &refusal))) {
        bool noMemory = errno == ENOMEM;
        if (refusal || noMemory) {
            fail(failure, false, "tarnReadMTL() failed: can't read material file \"%s\": %s.",
                 filename, refusal ? refusal : "out of memory");
            failure->outOfMemory = noMemory;
        } else
            fail(failure, false, "tarnReadMTL() failed: can't open material file \"%s\".",
                 filename);
        free(filename);
        return false;
    }

    struct stat opened;
    bool statted = file && fstat(fileno(file), &opened) == 0;
    Input in = file ? Input(file) : Input(bytes, size);
    Scanner s;
    scannerOpen(&s, in);
    unsigned int found = 0;
    bool counted = scanLibrary<false>(&s, nullptr, 0, &found);
    unsigned int count = 1 + found;
    if (counted && !s.readError) {
        if (file)
            rewind(file);
        scannerClose(&s);
        scannerOpen(&s, in);
    }
    TarnMaterial* materials = nullptr;
    bool filled = false;
    if (counted && !s.readError) {
        materials = static_cast<TarnMaterial*>(allocArray(count, sizeof(TarnMaterial)));
        if (materials) {
            for (unsigned int i = 0; i < count; ++i)
                setStartValues(&materials[i]);
            materials[0].name = strdup("default");
            filled = materials[0].name && scanLibrary<true>(&s, materials, count, &found);
        }
    }
    // A file written to between or during the passes may name other
    // materials than were counted, or the same with other values.
    bool changed = filled && !s.readError &&
                   (found + 1 != count || (statted && !unchangedSince(filename, opened)));
    if (changed)
        fail(failure, false, "tarnReadMTL() failed: \"%s\" changed while it was read.", filename);
    else if (!counted)
        fail(failure, false, "tarnReadMTL() failed: \"%s\" holds more materials than a model can.",
             filename);
    else if (s.readError) {
        fail(failure, false, "tarnReadMTL() failed: can't read material file \"%s\": %s.", filename,
             scannerErrorText(&s));
        failure->outOfMemory = s.readError == scannerOutOfMemory;
    } else if (!filled) {
        fail(failure, false,
             "tarnReadMTL() failed: can't read material file \"%s\": out of memory.", filename);
        failure->outOfMemory = true;
    }
    bool ok = counted && !s.readError && filled && !changed;
    scannerClose(&s);
    if (file)
        fclose(file);
    free(filename);
    if (!ok) {
        freeMaterials(materials, count);
        return false;
    }
    freeMaterials(model->materials, model->materialcount);
    model->materials = materials;
    model->materialcount = count;
    return true;
}

} // namespace tarn

void tarnReadMTL(TarnModel* model, const char* name)
{
    tarn::Failure failure = {};
    if (!tarn::readMaterialLibrary(model, name, &failure))
        tarn::dieWith(&failure);
}
