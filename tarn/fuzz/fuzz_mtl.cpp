// fuzz_mtl.cpp: fuzzes the MTL readers, strict and real-file, through a model
// that names the library.
#include "harness.h"

#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silenceStdout();
    return 0;
}

// The model uses the first material the library could define and one it
// cannot, so that both lookups run over the table read.
static const char modelText[] = "mtllib m.mtl\n"
                                "v 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                "g a\nusemtl red\nf 1 2 3\n"
                                "g b\nusemtl default\nf 3 2 1\n";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::clearScratch();
    std::string path = fuzz::writeScratch("m.obj", modelText);
    fuzz::writeScratch(fuzz::libraryName, std::string(reinterpret_cast<const char*>(data), size));

    char error[256] = "";
    TarnModel* model = tarnTryReadOBJ(path.c_str(), error, sizeof error);
    fuzz::require(model != nullptr, "a readable library failed to read");
    fuzz::checkModel(model, true);
    fuzz::require(model->materialcount >= 1, "no material table");
    tarnFreeModel(model);

    // The real-file mode reads every field: a sound model, or a message
    // that names the library.
    TarnReadOptions options = tarnDefaultReadOptions();
    options.warning = [](void*, const char* message) {
        fuzz::require(message[0] != '\0', "an empty warning");
    };
    model = tarnReadOBJWithOptions(path.c_str(), &options, error, sizeof error);
    if (!model) {
        fuzz::require(strstr(error, fuzz::libraryName) != nullptr, "failure not in the library");
        return 0;
    }
    fuzz::checkModel(model, true);
    fuzz::require(model->materialcount >= 2, "a used material is missing");
    tarnFreeModel(model);
    return 0;
}
