// fuzz_threads.cpp: both readings (strict and real-file) on several threads,
// cut into tiny chunks (or, for every other input of several pages, chunks
// of a few kilobytes, whose cuts the strict reading looks for on its
// threads), against the same reading on one: the same model, warnings and
// first error for every input.
#include "harness.h"

#include <string>

#include "../src/internal.h"
#include "checks.h"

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
    for (bool strict : {true, false}) {
        fuzz::Reading one = fuzz::readWith(path, 1, strict);
        tarn::setReadChunkBytes(size > 16384 && size % 2 ? 4096 + size % 8192 : 1 + size % 61);
        fuzz::Reading many = fuzz::readWith(path, 4, strict);
        tarn::setReadChunkBytes(0);
        std::string difference = fuzz::readingDifference(one, many);
        fuzz::require(difference.empty(), ((strict ? "strict: " : "real-file: ") +
                                           std::string("threads read otherwise: ") + difference)
                                              .c_str());
        if (one.model)
            tarnFreeModel(one.model);
        if (many.model)
            tarnFreeModel(many.model);
    }
    return 0;
}
