// fuzz_real.cpp: fuzzes the real-file reading of OBJ files and their MTL
// libraries, every field of both, through tarnReadOBJWithOptions.
#include "harness.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

// Each input is staged as files in the scratch directory and read twice in the real-file mode:
// once from the file, and once from its bytes in memory with a callback that serves the libraries
// from the disk. The two readings must agree on success, and then on the counts, or on the failure
// message. A model that was read is then checked for arrays kept without need, indices out of
// range and unusable map paths. Each reading counts its warnings in its own counter, passed as the
// user pointer.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silenceStdout();
    return 0;
}

static void checkWarning(void* user, const char* message)
{
    fuzz::require(message && message[0] != '\0', "an empty warning");
    ++*static_cast<unsigned*>(user);
}

// Walks the library's own table of map fields, so a map added to that table is checked here
// without a change.
static void checkMaps(const TarnModel* model, const TarnMaterial* material)
{
    unsigned int count;
    const TarnMapField* maps = tarnMapFields(&count);
    for (unsigned int k = 0; k < count; ++k) {
        const TarnTextureMap* map = tarnMaterialMap(material, &maps[k]);
        if (!map)
            continue;
        fuzz::require(map->file != nullptr, "a map without a file");
        // The string is allocated for the caller, hence the free below; the map itself stays with
        // the material.
        char* path = tarnTextureMapPath(model, material, map);
        fuzz::require(path != nullptr, "map path without a map");
        fuzz::require(!path || !strchr(path, '\\'), "map path keeps a backslash");
        free(path);
    }
}

// The whole of a regular file into *bytes; false when there is none.
static bool fileBytes(const char* path, std::string* bytes)
{
    struct stat st;
    // The kind is checked before opening because fopen on a FIFO would wait for a writer.
    FILE* file = stat(path, &st) == 0 && S_ISREG(st.st_mode) ? fopen(path, "rb") : nullptr;
    if (!file)
        return false;
    char block[4096];
    // Blocks are appended, so what the string already holds stays in front.
    for (size_t got; (got = fread(block, 1, sizeof block, file)) > 0;)
        bytes->append(block, got);
    fclose(file);
    return true;
}

// The libraries of a reading from memory, served from the disk. A name
// that is there but no regular file (a directory), or that can't be looked
// up (too long), is refused for its own reason from the disk, and only as
// missing from memory.
struct Staged {
    std::string bytes;
    bool otherThanMissing = false;
};

static const char* stagedLibrary(void* user, const char* path, size_t* size)
{
    Staged* staged = static_cast<Staged*>(user);
    staged->bytes.clear();
    if (!fileBytes(path, &staged->bytes)) {
        struct stat st;
        // errno is looked at only when stat has just failed. A directory gives 0 and sets the
        // flag, a name too long fails with another errno and sets it too, and a plain missing file
        // gives ENOENT and leaves it as it was.
        staged->otherThanMissing |= stat(path, &st) == 0 || errno != ENOENT;
        return nullptr;
    }
    *size = staged->bytes.size();
    // data() is not null even for an empty string, so an empty library is handed over as found
    // with size 0, not as missing.
    return staged->bytes.data();
}

// The same bytes read from memory, the libraries given from the disk: the
// same outcome, message and counts.
static void compareWithMemory(const std::string& path, const TarnModel* model, const char* error,
                              unsigned warnings)
{
    std::string bytes;
    Staged library;
    fuzz::require(fileBytes(path.c_str(), &bytes), "the staged model can't be read back");
    TarnReadOptions options = tarnDefaultReadOptions();
    unsigned memoryWarnings = 0;
    options.warning = checkWarning;
    options.warninguser = &memoryWarnings;
    options.library = stagedLibrary;
    options.libraryuser = &library;
    // A string keeps a NUL after its last byte, which could hide a read one past the end; the
    // vector holds the file's bytes alone, so a memory checker can notice one.
    std::vector<char> exact(bytes.begin(), bytes.end());
    char memoryError[256] = "";
    // The path serves as the name, so that messages match and libraries are looked up in the same
    // directory.
    TarnModel* memory = tarnReadOBJFromMemory(exact.data(), exact.size(), path.c_str(), &options,
                                              memoryError, sizeof memoryError);
    fuzz::require(!memory == !model, "memory and file readings disagree on the outcome");
    fuzz::require(warnings == memoryWarnings || library.otherThanMissing,
                  "memory and file readings warn differently");
    if (!model) {
        fuzz::require(strcmp(error, memoryError) == 0, "memory and file readings fail differently");
        // The outcomes agreed above, so memory is null here too and nothing needs releasing.
        return;
    }
    fuzz::require(memory->vertexcount == model->vertexcount &&
                      memory->trianglecount == model->trianglecount &&
                      memory->groupcount == model->groupcount &&
                      memory->materialcount == model->materialcount,
                  "memory and file readings count differently");
    tarnFreeModel(memory);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string path;
    // libFuzzer keeps an input out of its corpus when the target returns -1.
    if (!fuzz::stageModel(data, size, &path))
        return -1;

    TarnReadOptions options = tarnDefaultReadOptions();
    unsigned warnings = 0;
    options.warning = checkWarning;
    options.warninguser = &warnings;
    char error[256];
    // Filled with non-zero bytes so that a terminator found after a failure must have been written
    // by the reading.
    memset(error, 'x', sizeof error);
    TarnModel* model = tarnReadOBJWithOptions(path.c_str(), &options, error, sizeof error);
    compareWithMemory(path, model, error, warnings);
    if (!model) {
        fuzz::require(memchr(error, '\0', sizeof error) != nullptr, "error not terminated");
        fuzz::require(error[0] != '\0', "failure without a message");
        return 0;
    }
    fuzz::checkModel(model, true);
    // The per-triangle arrays are kept only when some triangle needs them.
    bool ownMaterial = false, smoothed = false;
    for (const TarnGroup* group = model->groups; group; group = group->next)
        for (unsigned i = 0; model->trianglematerials && i < group->trianglecount; ++i) {
            unsigned int material = model->trianglematerials[group->triangleidx[i]];
            fuzz::require(model->materialcount ? material < model->materialcount : material == 0,
                          "triangle material out of range");
            // With a group material of 1, triangles of 1, 1 and 2 set the flag at the third; with
            // 1, 1 and 1 it stays false, and an array that is present fails the check below.
            ownMaterial |= material != group->material;
        }
    for (unsigned i = 0; model->trianglesmoothing && i < model->trianglecount; ++i)
        smoothed |= model->trianglesmoothing[i] != 0;
    fuzz::require(!model->trianglematerials || ownMaterial, "triangle materials kept without need");
    fuzz::require(!model->trianglesmoothing || smoothed, "smoothing groups kept without need");
    if (model->colors)
        for (int k = 0; k < 3; ++k)
            fuzz::require(model->colors[k] == 0.0f, "spare colour entry not clear");
    fuzz::require((model->mtllibs != nullptr) == (model->mtllibcount != 0),
                  "mtllibs and mtllibcount disagree");
    for (unsigned i = 0; i < model->mtllibcount; ++i)
        fuzz::require(model->mtllibs[i] != nullptr, "a null library name");
    for (unsigned i = 0; i < model->materialcount; ++i)
        checkMaps(model, &model->materials[i]);
    tarnFreeModel(model);
    return 0;
}
