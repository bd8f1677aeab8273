// images.cpp: texture images from files, ready for OpenGL.
#include "images.h"

#include <stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/regularfile.h"
#include "tarn/tarn.h"

void viewFlipRows(unsigned char* pixels, int width, int height, int channels)
{
    size_t stride = (size_t)width * channels;
    unsigned char* row = (unsigned char*)malloc(stride);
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
        fclose(file);
        loaded = loadPPM(path, image, error, errorsize);
    } else {
        rewind(file);
        int channels = 0;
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
    image->pixels = nullptr;
}
