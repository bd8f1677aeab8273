// fuzz_obj.cpp: fuzzes the OBJ reader, with the material library the model names.
#include "harness.h"

#include <cstdlib>
#include <cstring>

// Each input is staged as m.obj with an optional m.mtl and read by tarnTryReadOBJ, which must give
// a model that passes checkModel or a terminated message beginning with "tarn".
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silenceStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string path;
    if (!fuzz::stageModel(data, size, &path))
        return -1;

    char error[256];
    // With no zero byte in the buffer beforehand, memchr finds one only if the failed read wrote
    // it.
    memset(error, 'x', sizeof error);
    TarnModel* model = tarnTryReadOBJ(path.c_str(), error, sizeof error);
    if (!model) {
        fuzz::require(memchr(error, '\0', sizeof error) != nullptr, "error not terminated");
        fuzz::require(error[0] != '\0', "failure without a message");
        fuzz::require(strncmp(error, "tarn", 4) == 0, "message does not name its function");
        return 0;
    }
    fuzz::checkModel(model, true);
    tarnFreeModel(model);
    return 0;
}
