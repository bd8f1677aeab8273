// ppm.cpp: reading raw (P6) PPM images into 8-bit RGB buffers.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "scanner.h"
#include "tarn/tarn.h"

namespace {

using tarn::isSpace;

// Header lines are read 69 characters at a time; the rest of a longer line
// is read as a line of its own, except that a comment is skipped whole.
const int LINE_SIZE = 70;

// Above this a header number is taken as "too large"; it only has to be
// beyond every valid width, height and maximum value.
const int64_t NUMBER_LIMIT = int64_t(1) << 40;

// Reads up to count decimal numbers from the line the way sscanf reads
// "%d %d %d": white space, an optional sign and digits each. Returns how
// many it read; large values saturate at NUMBER_LIMIT.
int parseNumbers(const char* line, int64_t* values, int count)
{
    const char* p = line;
    int found = 0;
    for (; found < count; ++found) {
        while (isSpace(*p))
            ++p;
        bool negative = *p == '-';
        if (*p == '-' || *p == '+')
            ++p;
        if (unsigned(*p - '0') > 9)
            break;
        int64_t value = 0;
        for (; unsigned(*p - '0') <= 9; ++p)
            if (value < NUMBER_LIMIT)
                value = value * 10 + (*p - '0');
        if (value > NUMBER_LIMIT)
            value = NUMBER_LIMIT;
        values[found] = negative ? -value : value;
    }
    return found;
}

// Fails the read with a line that begins with the path.
unsigned char* reject(FILE* file, const char* imagepath, const char* reason)
{
    fprintf(stderr, "%s: %s\n", imagepath, reason);
    fclose(file);
    return nullptr;
}

// Fails a read that found no more data: the system's reason when reading
// failed, else what was missing.
unsigned char* endOfData(FILE* file, const char* imagepath, const char* reason)
{
    if (ferror(file)) {
        int error = errno;
        fclose(file);
        fprintf(stderr, "%s: %s\n", imagepath, strerror(error));
        return nullptr;
    }
    return reject(file, imagepath, reason);
}

// Reads the samples of a 16-bit image (most significant byte first) and
// scales each to 0..255.
bool readWideSamples(FILE* file, unsigned char* pixels, size_t samples, unsigned int maxval)
{
    unsigned char chunk[1 << 14];
    size_t done = 0;
    while (done < samples) {
        size_t want = samples - done < sizeof chunk / 2 ? samples - done : sizeof chunk / 2;
        if (fread(chunk, 2, want, file) != want)
            return false;
        for (size_t i = 0; i < want; ++i) {
            unsigned int sample = unsigned(chunk[2 * i]) << 8 | chunk[2 * i + 1];
            if (sample > maxval)
                sample = maxval;
            pixels[done + i] = (unsigned char)((sample * 255u + maxval / 2) / maxval);
        }
        done += want;
    }
    return true;
}

void scaleNarrowSamples(unsigned char* pixels, size_t samples, unsigned int maxval)
{
    unsigned char scale[256];
    for (unsigned int v = 0; v < 256; ++v)
        scale[v] = (unsigned char)(((v < maxval ? v : maxval) * 255u + maxval / 2) / maxval);
    for (size_t i = 0; i < samples; ++i)
        pixels[i] = scale[pixels[i]];
}

} // namespace

unsigned char* tarnLoadPPM(const char* imagepath, int* width, int* height)
{
    FILE* file = fopen(imagepath, "rb");
    if (!file) {
        perror(imagepath);
        return nullptr;
    }

    char line[LINE_SIZE];
    if (!fgets(line, sizeof line, file))
        return endOfData(file, imagepath, "Not a raw PPM file");
    if (line[0] != 'P' || line[1] != '6')
        return reject(file, imagepath, "Not a raw PPM file");

    // Width, height and maximum value, on one to three lines, with comment
    // lines before and between them.
    int64_t numbers[3] = {0, 0, 0};
    int found = 0;
    while (found < 3) {
        if (!fgets(line, sizeof line, file))
            return endOfData(file, imagepath, "PPM header ends early");
        if (line[0] == '#') {
            if (!strchr(line, '\n')) {
                int c;
                while ((c = getc(file)) != '\n' && c != EOF) {
                }
            }
            continue;
        }
        found += parseNumbers(line, &numbers[found], 3 - found);
    }
    int64_t w = numbers[0], h = numbers[1], maxval = numbers[2];
    if (w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX)
        return reject(file, imagepath, "PPM width or height out of range");
    if (maxval < 1 || maxval > 65535)
        return reject(file, imagepath, "PPM maximum value out of range");

    // Below 2^31 each, width x height x 3 fits in 64 bits, and so does twice
    // any size up to PTRDIFF_MAX.
    uint64_t samples = uint64_t(w) * uint64_t(h) * 3;
    uint64_t bytes = samples;
    if (samples <= uint64_t(PTRDIFF_MAX) && maxval > 255)
        bytes = samples * 2;
    if (bytes > uint64_t(PTRDIFF_MAX) || bytes > SIZE_MAX)
        return reject(file, imagepath, "PPM image too large");

    // A regular file that is too short is refused before its buffer is allocated.
    struct stat st;
    long offset = ftell(file);
    if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) && offset >= 0 &&
        uint64_t(st.st_size) < uint64_t(offset) + bytes)
        return reject(file, imagepath, "PPM pixel data ends early");

    unsigned char* pixels = static_cast<unsigned char*>(malloc(size_t(samples)));
    if (!pixels)
        return reject(file, imagepath, "PPM image too large to allocate");
    bool complete = maxval > 255 ? readWideSamples(file, pixels, size_t(samples), unsigned(maxval))
                                 : fread(pixels, 1, size_t(samples), file) == samples;
    if (!complete) {
        free(pixels);
        return endOfData(file, imagepath, "PPM pixel data ends early");
    }
    if (maxval < 255)
        scaleNarrowSamples(pixels, size_t(samples), unsigned(maxval));
    fclose(file);
    *width = int(w);
    *height = int(h);
    return pixels;
}
