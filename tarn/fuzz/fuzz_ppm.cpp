// fuzz_ppm.cpp: fuzzes the raw PPM reader.
#include "harness.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silenceStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::clearScratch();
    std::string path =
        fuzz::writeScratch("i.ppm", std::string(reinterpret_cast<const char*>(data), size));
    int width = -7, height = -9;
    unsigned char* pixels = tarnLoadPPM(path.c_str(), &width, &height);
    if (!pixels) {
        fuzz::require(width == -7 && height == -9, "a failed read changed width or height");
        return 0;
    }
    fuzz::require(width >= 1 && height >= 1, "an image without pixels");
    // Every byte of the buffer must be there, and filled (the file holds it).
    size_t bytes = size_t(width) * size_t(height) * 3;
    fuzz::require(bytes <= size, "more pixels than the file's bytes");
    unsigned int sum = 0;
    for (size_t i = 0; i < bytes; ++i)
        sum += pixels[i];
    volatile unsigned int keep = sum;
    (void)keep;
    free(pixels);
    return 0;
}
