// images.h: texture images from files, ready for OpenGL.
#pragma once

#include <cstddef>

// RGBA pixels, the bottom row first, as glTexImage2D takes them: the texture
// coordinate t = 0 is the image's bottom edge, as v = 0 is in an OBJ file.
struct ViewImage {
    unsigned char* pixels; // width * height * 4 bytes; release with viewFreeImage
    int width;
    int height;
    bool decoded; // by stb_image, which has its own release
};

// Loads a PNG, JPEG, TGA or BMP image, or a raw PPM one (by its "P6"
// magic), from a regular file. Returns false, with the reason in error, when
// the file can't be opened, is no regular file ("not a regular file") or
// can't be decoded; a PPM reader's reason also goes to standard error.
bool viewLoadImage(const char* path, ViewImage* image, char* error, size_t errorsize);

void viewFreeImage(ViewImage* image);

// Reverses the order of the rows of an image of the given bytes per pixel.
void viewFlipRows(unsigned char* pixels, int width, int height, int channels);

// Multiplies the alpha of image by the opacity that mask gives, the mask
// sampled at its nearest pixel when the sizes differ: the channel named as
// an MTL map's -imfchan names it ('r', 'g' or 'b'; 'm' its alpha; 'l' or
// 'z' its luminance) or, for 0, its alpha when it has any transparency and
// else its luminance.
void viewApplyAlpha(ViewImage* image, const ViewImage* mask, char channel);

// A white, opaque image of the given size (release with viewFreeImage).
void viewWhiteImage(ViewImage* image, int width, int height);
