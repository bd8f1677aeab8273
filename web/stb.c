/* stb.c: stb's image reading and PNG writing, for the glTF writer in the
 * web build. */
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image.h>
#include <stb_image_write.h>
