// fuzz_passes.cpp: fuzzes the two passes of the OBJ reader over different
// inputs, with reads and allocations that fail.
//
// The input's first byte chooses the fault (0: none, 1: the model's streams
// fail after n bytes, 2: allocation n fails, 3: every read, the material
// library's included, fails after n bytes) and the next three give n; the rest
// is the counted text, optionally followed by the fill marker and the text
// that the filling pass reads (the counted text again without one), laid
// out with a library as the OBJ target's input. Whatever the passes meet,
// they store nothing outside the model's arrays, and either fail with a
// message or leave a model that keeps every promise.
#include "harness.h"

#include "../src/internal.h"
#include "faults.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silenceStdout();
    return 0;
}

namespace {

const char* const fillMarker = "\n-- fill --\n";

// A stream over text that fails with EIO once failAfter bytes were read
// (never when failAfter is negative).
struct Source {
    const std::string* text;
    size_t at;
    long failAfter;
};

ssize_t readSource(void* cookie, char* buffer, size_t size)
{
    Source* source = static_cast<Source*>(cookie);
    size_t left = source->text->size() - source->at;
    if (source->failAfter >= 0) {
        if (source->at >= size_t(source->failAfter)) {
            errno = EIO;
            return -1;
        }
        size_t allowed = size_t(source->failAfter) - source->at;
        if (allowed < left)
            left = allowed;
    }
    size_t n = size < left ? size : left;
    memcpy(buffer, source->text->data() + source->at, n);
    source->at += n;
    return ssize_t(n);
}

FILE* openSource(Source* source)
{
    cookie_io_functions_t functions = {readSource, nullptr, nullptr, nullptr};
    return fopencookie(source, "r", functions);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return -1;
    int fault = data[0] % 4;
    long n = long(data[1]) | long(data[2]) << 8 | long(data[3]) << 16;
    std::string path;
    if (!fuzz::stageModel(data + 4, size - 4, &path))
        return -1;
    std::string counted = fuzz::splitInput(data + 4, size - 4).model;
    std::string filled = counted;
    size_t at = counted.find(fillMarker);
    if (at != std::string::npos) {
        filled = counted.substr(at + strlen(fillMarker));
        counted.resize(at);
    }

    TarnModel* model = static_cast<TarnModel*>(calloc(1, sizeof(TarnModel)));
    model->path = strdup(path.c_str());
    Source first = {&counted, 0, fault == 1 ? n : -1};
    Source second = {&filled, 0, fault == 1 ? n : -1};
    FILE* countedStream = openSource(&first);
    FILE* filledStream = openSource(&second);
    fuzz::require(countedStream && filledStream, "fopencookie failed");

    tarn::Failure failure = {};
    if (fault == 2)
        faults::failAllocation(n);
    if (fault == 3)
        faults::failReadAfter(n);
    bool ok = tarn::firstPass(model, countedStream, &failure) &&
              tarn::allocateArrays(model, &failure) &&
              tarn::fillPass(model, filledStream, &failure);
    faults::failAllocation(-1);
    faults::failReadAfter(-1);
    fclose(countedStream);
    fclose(filledStream);

    if (ok) {
        fuzz::checkModel(model, true);
    } else {
        char error[256];
        tarn::handOver(&failure, error, sizeof error);
        fuzz::require(strncmp(error, "tarn", 4) == 0, "message does not name its function");
        if (fault == 0 && counted == filled)
            fuzz::require(strstr(error, "changed while it was read") == nullptr,
                          "the same text changed between the passes");
    }
    tarnFreeModel(model);
    return 0;
}
