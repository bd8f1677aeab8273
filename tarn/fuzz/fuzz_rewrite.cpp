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

    std::string dir = fuzz::scratchDir() + "/copy";
    mkdir(dir.c_str(), 0700);
    std::string difference = fuzz::exactCopyDifference(model, dir);
    if (!difference.empty()) {
        fprintf(stderr, "a model read does not come back the same: %s\n", difference.c_str());
        abort();
    }
    tarnFreeModel(model);
    return 0;
}
