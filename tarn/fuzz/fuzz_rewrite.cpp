// fuzz_rewrite.cpp: fuzzes writing what the real-file reading gives: read,
// write with shortest floats in the exact form, read again, and the model
// must come back the same.
#include "checks.h"
#include "harness.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

void ignore(void*, const char*) {}

TarnModel* readReal(const std::string& path, char* error, size_t errorsize)
{
    TarnReadOptions options = tarnDefaultReadOptions();
    options.warning = ignore;
    return tarnReadOBJWithOptions(path.c_str(), &options, error, errorsize);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silenceStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A NUL byte cuts a name or a map's file name short where it stands,
    // which no written line can give again; such files are no OBJ text.
    if (memchr(data, '\0', size))
        return -1;
    std::string path;
    if (!fuzz::stageModel(data, size, &path))
        return -1;
    char error[512];
    TarnModel* model = readReal(path, error, sizeof error);
    if (!model)
        return 0;
    fuzz::checkModel(model, true);

    unsigned int mode = MODEL_NONE;
    if (model->normals)
        mode |= MODEL_SMOOTH;
    if (model->texcoords)
        mode |= MODEL_TEXTURE;
    if (model->materials)
        mode |= MODEL_MATERIAL;
    free(model->mtllib);
    model->mtllib = strdup("copy.mtl");
    std::string dir = fuzz::scratchDir() + "/copy";
    mkdir(dir.c_str(), 0700);
    std::string copy = dir + "/copy.obj";
    TarnWriteOptions options = tarnDefaultWriteOptions();
    options.shortestfloats = 1;
    options.exact = 1;
    options.warning = ignore;
    if (!tarnWriteOBJWithOptions(model, copy.c_str(), mode, &options, error, sizeof error)) {
        fprintf(stderr, "a model read can't be written: %s\n", error);
        abort();
    }
    TarnModel* back = readReal(copy, error, sizeof error);
    if (!back) {
        fprintf(stderr, "a written model does not read back: %s\n", error);
        abort();
    }
    std::string difference = fuzz::modelDifference(model, back);
    if (!difference.empty()) {
        fprintf(stderr, "read back differs: %s\n", difference.c_str());
        abort();
    }
    tarnFreeModel(back);
    tarnFreeModel(model);
    return 0;
}
