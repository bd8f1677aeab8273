// images.cpp: texture images from files, ready for OpenGL.
#include "images.h"

#include <stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/regularfile.h"
#include "tarn/tarn.h"

// Loads image files as RGBA pixels and merges opacity masks into them. viewLoadImage looks at the
// first two bytes to choose between tarn's PPM reader and stb_image, then turns the rows bottom
// first with viewFlipRows, which swaps them in place through one spare row. The decoded flag
// records which library allocated the pixels, and viewFreeImage depends on it. viewApplyAlpha
// expects both its images in the same row order.
void viewFlipRows(unsigned char* pixels, int width, int height, int channels)
{
    size_t stride = (size_t)width * channels;
    unsigned char* row = (unsigned char*)malloc(stride);
    // Stops at half the height: of 5 rows, 0 and 1 change places with 4 and 3, and row 2 stays.
    for (int y = 0; y < height / 2; y++) {
        unsigned char* top = pixels + (size_t)y * stride;
        unsigned char* bottom = pixels + (size_t)(height - 1 - y) * stride;
        memcpy(row, top, stride);
        memcpy(top, bottom, stride);
        memcpy(bottom, row, stride);
    }
    free(row);
}

static bool loadPPM(const char* path, ViewImage* image, char* error, size_t errorsize)
{
    int width = 0, height = 0;
    unsigned char* rgb = tarnLoadPPM(path, &width, &height);
    if (!rgb) {
        snprintf(error, errorsize, "not a readable raw PPM image");
        return false;
    }
    size_t count = (size_t)width * height;
    image->pixels = (unsigned char*)malloc(count * 4);
    // PPM has no alpha, so each 3-byte pixel is widened with 255, full opacity.
    for (size_t i = 0; i < count; i++) {
        memcpy(image->pixels + 4 * i, rgb + 3 * i, 3);
        image->pixels[4 * i + 3] = 255;
    }
    free(rgb);
    image->width = width;
    image->height = height;
    image->decoded = false;
    return true;
}

bool viewLoadImage(const char* path, ViewImage* image, char* error, size_t errorsize)
{
    // Set before anything can fail: findImage later tells an unreadable image by its null pixels.
    image->pixels = nullptr;
    image->width = image->height = 0;
    image->decoded = false;
    // A map's path comes from a file: it may name a FIFO or a device, which
    // would wait for a writer or never end.
    const char* refusal;
    FILE* file = tarn::openRegularFile(path, &refusal);
    if (!file) {
        snprintf(error, errorsize, "%s", tarn::openFailureText(refusal));
        return false;
    }
    char magic[2] = {0, 0};
    bool ppm = fread(magic, 1, 2, file) == 2 && magic[0] == 'P' && magic[1] == '6';
    bool loaded;
    if (ppm) {
        // tarnLoadPPM takes a path and not a stream, so this one is closed first.
        fclose(file);
        loaded = loadPPM(path, image, error, errorsize);
    } else {
        // The magic test has moved the stream on; stb_image must see the file from its first byte.
        rewind(file);
        int channels = 0;
        // The last argument asks for four channels whatever the file holds, so the code after it
        // can count on 4 bytes per pixel.
        image->pixels = stbi_load_from_file(file, &image->width, &image->height, &channels, 4);
        fclose(file);
        loaded = image->pixels != nullptr;
        image->decoded = true;
        if (!loaded)
            snprintf(error, errorsize, "not a readable image (%s)", stbi_failure_reason());
    }
    if (loaded)
        viewFlipRows(image->pixels, image->width, image->height, 4);
    return loaded;
}

void viewFreeImage(ViewImage* image)
{
    if (image->decoded)
        stbi_image_free(image->pixels);
    else
        free(image->pixels);
    // A second call then frees null, which does nothing.
    image->pixels = nullptr;
}

static bool hasTransparency(const ViewImage* image)
{
    size_t count = (size_t)image->width * image->height;
    for (size_t i = 0; i < count; i++)
        if (image->pixels[4 * i + 3] != 255)
            return true;
    return false;
}

void viewApplyAlpha(ViewImage* image, const ViewImage* mask, char channel)
{
    // Chosen once for the whole mask: a mask with 255 in every alpha byte, such as a JPEG, is read
    // by its luminance.
    if (channel == 0)
        channel = hasTransparency(mask) ? 'm' : 'l';
    for (int y = 0; y < image->height; y++)
        for (int x = 0; x < image->width; x++) {
            // Scales down to a mask pixel: for an image 4 wide and a mask 2 wide, x of 0 to 3
            // gives 0, 0, 1, 1. The wide type keeps the product from overflowing.
            int mx = (int)((long long)x * mask->width / image->width);
            int my = (int)((long long)y * mask->height / image->height);
            const unsigned char* m = mask->pixels + ((size_t)my * mask->width + mx) * 4;
            unsigned int opacity;
            switch (channel) {
            case 'r':
                opacity = m[0];
                break;
            case 'g':
                opacity = m[1];
                break;
            case 'b':
                opacity = m[2];
                break;
            case 'm':
                opacity = m[3];
                break;
            default: // the luminance of the sRGB primaries, in integers
                // The weights add up to 10000 and the 5000 rounds, so white stays 255 and pure
                // green gives 182.
                opacity = (m[0] * 2126u + m[1] * 7152u + m[2] * 722u + 5000u) / 10000u;
                break;
            }
            // Multiplies rather than replaces, so the image's own alpha still counts: 128 under an
            // opacity of 128 gives 64. The 127 rounds to nearest.
            unsigned char* alpha = image->pixels + ((size_t)y * image->width + x) * 4 + 3;
            *alpha = (unsigned char)((*alpha * opacity + 127) / 255);
        }
}

void viewWhiteImage(ViewImage* image, int width, int height)
{
    size_t bytes = (size_t)width * height * 4;
    image->pixels = (unsigned char*)malloc(bytes);
    // One fill sets colour and alpha alike, as opaque white is 255 in all four bytes.
    memset(image->pixels, 255, bytes);
    image->width = width;
    image->height = height;
    image->decoded = false;
}
