// ppm.cpp: reading raw (P6) PPM images into 8- and 16-bit RGB buffers.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "require.h"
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

// Why a read failed: a text, or the errno of a failed open or read.
struct Refusal {
    const char* reason;
    int error;
    bool opening;
};

unsigned char* reject(FILE* file, Refusal* refusal, const char* reason)
{
    refusal->reason = reason;
    fclose(file);
    return nullptr;
}

// Fails a read that found no more data: the system's reason when reading
// failed, else what was missing.
unsigned char* endOfData(FILE* file, Refusal* refusal, const char* reason)
{
    if (ferror(file)) {
        refusal->error = errno;
        fclose(file);
        return nullptr;
    }
    return reject(file, refusal, reason);
}

unsigned int scaled(unsigned int sample, unsigned int maxval, unsigned int top)
{
    if (sample > maxval)
        sample = maxval;
    return unsigned((uint64_t(sample) * top + maxval / 2) / maxval);
}

// Reads the samples of a 16-bit image (most significant byte first) and
// scales each to 0..255, or to 0..65535 into wide when it is not null.
bool readWideSamples(FILE* file, unsigned char* pixels, uint16_t* wide, size_t samples,
                     unsigned int maxval)
{
    unsigned char chunk[1 << 14];
    size_t done = 0;
    while (done < samples) {
        size_t want = samples - done < sizeof chunk / 2 ? samples - done : sizeof chunk / 2;
        if (fread(chunk, 2, want, file) != want)
            return false;
        for (size_t i = 0; i < want; ++i) {
            unsigned int sample = unsigned(chunk[2 * i]) << 8 | chunk[2 * i + 1];
            if (wide)
                wide[done + i] = uint16_t(scaled(sample, maxval, 65535));
            else
                pixels[done + i] = (unsigned char)scaled(sample, maxval, 255);
        }
        done += want;
    }
    return true;
}

void scaleNarrowSamples(unsigned char* pixels, size_t samples, unsigned int maxval)
{
    unsigned char scale[256];
    for (unsigned int v = 0; v < 256; ++v)
        scale[v] = (unsigned char)scaled(v, maxval, 255);
    for (size_t i = 0; i < samples; ++i)
        pixels[i] = scale[pixels[i]];
}

// The one reader of both entry points: keepWide keeps a 16-bit image's
// samples two bytes wide instead of narrowing them to one.
unsigned char* readPPM(const char* imagepath, bool keepWide, int* width, int* height, int* maxvalue,
                       Refusal* refusal)
{
    // Standard input is read when the path leads to it; any other FIFO or
    // device would wait for a writer, or never end.
    const char* notRegular;
    FILE* file = tarn::openRegularFile(imagepath, &notRegular, true);
    if (!file) {
        refusal->reason = notRegular;
        refusal->error = errno;
        refusal->opening = !notRegular;
        return nullptr;
    }

    char line[LINE_SIZE];
    if (!fgets(line, sizeof line, file))
        return endOfData(file, refusal, "Not a raw PPM file");
    if (line[0] != 'P' || line[1] != '6')
        return reject(file, refusal, "Not a raw PPM file");

    // Width, height and maximum value, on one to three lines, with comment
    // lines before and between them.
    int64_t numbers[3] = {0, 0, 0};
    int found = 0;
    while (found < 3) {
        if (!fgets(line, sizeof line, file))
            return endOfData(file, refusal, "PPM header ends early");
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
        return reject(file, refusal, "PPM width or height out of range");
    if (maxval < 1 || maxval > 65535)
        return reject(file, refusal, "PPM maximum value out of range");

    // Below 2^31 each, width x height x 3 fits in 64 bits, and so does twice
    // any size up to PTRDIFF_MAX.
    uint64_t samples = uint64_t(w) * uint64_t(h) * 3;
    uint64_t bytes = samples;
    if (samples <= uint64_t(PTRDIFF_MAX) && maxval > 255)
        bytes = samples * 2;
    if (bytes > uint64_t(PTRDIFF_MAX) || bytes > SIZE_MAX)
        return reject(file, refusal, "PPM image too large");

    // A regular file that is too short is refused before its buffer is allocated.
    struct stat st;
    long offset = ftell(file);
    if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) && offset >= 0 &&
        uint64_t(st.st_size) < uint64_t(offset) + bytes)
        return reject(file, refusal, "PPM pixel data ends early");

    bool wide = keepWide && maxval > 255;
    unsigned char* pixels = static_cast<unsigned char*>(malloc(size_t(wide ? bytes : samples)));
    if (!pixels)
        return reject(file, refusal, "PPM image too large to allocate");
    bool complete =
        maxval > 255
            ? readWideSamples(file, pixels, wide ? reinterpret_cast<uint16_t*>(pixels) : nullptr,
                              size_t(samples), unsigned(maxval))
            : fread(pixels, 1, size_t(samples), file) == samples;
    if (!complete) {
        free(pixels);
        return endOfData(file, refusal, "PPM pixel data ends early");
    }
    if (maxval < 255)
        scaleNarrowSamples(pixels, size_t(samples), unsigned(maxval));
    fclose(file);
    *width = int(w);
    *height = int(h);
    if (maxvalue)
        *maxvalue = int(maxval);
    return pixels;
}

} // namespace

unsigned char* tarnLoadPPM(const char* imagepath, int* width, int* height)
{
    Refusal refusal = {nullptr, 0, false};
    unsigned char* pixels = readPPM(imagepath, false, width, height, nullptr, &refusal);
    if (pixels)
        return pixels;
    if (refusal.opening) {
        errno = refusal.error;
        perror(imagepath);
    } else {
        fprintf(stderr, "%s: %s\n", imagepath,
                refusal.reason ? refusal.reason : strerror(refusal.error));
    }
    return nullptr;
}

void* tarnTryLoadPPM(const char* imagepath, int* width, int* height, int* maxvalue, char* error,
                     size_t errorsize)
{
    TARN_REQUIRE(imagepath);
    TARN_REQUIRE(width);
    TARN_REQUIRE(height);
    TARN_REQUIRE(maxvalue);
    Refusal refusal = {nullptr, 0, false};
    unsigned char* pixels = readPPM(imagepath, true, width, height, maxvalue, &refusal);
    if (!pixels && error && errorsize)
        snprintf(error, errorsize, "%s: %s", imagepath,
                 refusal.reason ? refusal.reason : strerror(refusal.error));
    return pixels;
}
