// fuzz_real.cpp: fuzzes the real-file reading of OBJ files and their MTL
// libraries, every field of both, through tarnReadOBJWithOptions.
#include "harness.h"

#include <cstdlib>
#include <cstring>

// Stages each input and reads it in the default real-file mode, with warnings going to a callback
// that rejects empty ones. A failure must leave a terminated, non-empty message; a model must pass
// checkModel and then further checks on material indices, colours, library names and the path of
// each texture map.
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

static void checkMaps(const TarnModel* model, const TarnMaterial* material)
{
    // The 14 maps from ambientmap to normalmap are declared in a row in TarnMaterial and are
    // walked here as an array, so the count must follow that declaration.
    const TarnTextureMap* maps = &material->ambientmap;
    for (int k = 0; k < 14; ++k) {
        char* path = tarnTextureMapPath(model, material, &maps[k]);
        fuzz::require((path != nullptr) == (maps[k].file != nullptr), "map path without a map");
        fuzz::require(!path || !strchr(path, '\\'), "map path keeps a backslash");
        free(path);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string path;
    if (!fuzz::stageModel(data, size, &path))
        return -1;

    TarnReadOptions options = tarnDefaultReadOptions();
    unsigned warnings = 0;
    options.warning = checkWarning;
    options.warninguser = &warnings;
    char error[256];
    memset(error, 'x', sizeof error);
    TarnModel* model = tarnReadOBJWithOptions(path.c_str(), &options, error, sizeof error);
    if (!model) {
        fuzz::require(memchr(error, '\0', sizeof error) != nullptr, "error not terminated");
        fuzz::require(error[0] != '\0', "failure without a message");
        // The "tarn" prefix is not demanded here, because messages of this mode may begin with the
        // file and line instead.
        return 0;
    }
    fuzz::checkModel(model, true);
    // With 3 materials the indices 0 to 2 pass; without a table only 0 does.
    for (unsigned i = 0; i < model->trianglecount; ++i)
        fuzz::require(model->materialcount ? model->triangles[i].material < model->materialcount
                                           : model->triangles[i].material == 0,
                      "triangle material out of range");
    if (model->colors)
        for (int k = 0; k < 3; ++k)
            fuzz::require(model->colors[k] == 0.0f, "spare colour entry not clear");
    // Checked first because the loop below indexes mtllibs whenever the count is above 0.
    fuzz::require((model->mtllibs != nullptr) == (model->mtllibcount != 0),
                  "mtllibs and mtllibcount disagree");
    for (unsigned i = 0; i < model->mtllibcount; ++i)
        fuzz::require(model->mtllibs[i] != nullptr, "a null library name");
    for (unsigned i = 0; i < model->materialcount; ++i)
        checkMaps(model, &model->materials[i]);
    tarnFreeModel(model);
    return 0;
}
