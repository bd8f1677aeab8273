// images_test.cpp: texture images from every format the viewer reads, the right way up.
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../images.h"
#include "support.h"

// A 4 x 4 picture, top row first as image files store it: red top left,
// green top right, blue bottom left, white bottom right, half transparent.
static const int SIDE = 4;
// The index is 2 for the lower half plus 1 for the right half. quadrantPixels and the corner table
// further down both count on this order.
static const unsigned char QUADRANTS[4][4] = {
    {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 128}};

static std::vector<unsigned char> quadrantPixels(int channels)
{
    std::vector<unsigned char> pixels;
    for (int y = 0; y < SIDE; y++)
        for (int x = 0; x < SIDE; x++) {
            // For example x = 3, y = 1 lies in the upper right: 0 * 2 + 1 = 1, green. With 3
            // channels the copy stops before the alpha byte.
            const unsigned char* colour = QUADRANTS[(y >= SIDE / 2) * 2 + (x >= SIDE / 2)];
            pixels.insert(pixels.end(), colour, colour + channels);
        }
    return pixels;
}

// The loaded pixel at x, y counted from the bottom left.
static const unsigned char* texel(const ViewImage& image, int x, int y)
{
    return image.pixels + ((size_t)y * image.width + x) * 4;
}

TEST(Images, EveryFormatLoadsAsRGBAWithTheBottomRowFirst)
{
    TempDir dir;
    std::vector<unsigned char> rgba = quadrantPixels(4), rgb = quadrantPixels(3);
    // The comment in the header checks that the reader skips it. The raw pixels start right after
    // the newline that follows 255.
    std::string ppm = "P6\n# four by four\n4 4\n255\n";
    ppm.append(rgb.begin(), rgb.end());
    // Files without alpha must load as opaque, so 255 is wanted even where the picture had 128.
    // JPEG is lossy, hence its tolerance of 40 per channel.
    struct {
        const char* name;
        bool alpha; // whether the format kept the alpha channel
        int tolerance;
    } cases[] = {{"quadrants.png", true, 0},
                 {"quadrants.tga", true, 0},
                 {"quadrants.bmp", false, 0},
                 {"quadrants.jpg", false, 40},
                 {"quadrants.ppm", false, 0}};
    ASSERT_TRUE(stbi_write_png(dir.file("quadrants.png").c_str(), SIDE, SIDE, 4, rgba.data(), 0));
    ASSERT_TRUE(stbi_write_tga(dir.file("quadrants.tga").c_str(), SIDE, SIDE, 4, rgba.data()));
    ASSERT_TRUE(stbi_write_bmp(dir.file("quadrants.bmp").c_str(), SIDE, SIDE, 3, rgb.data()));
    ASSERT_TRUE(stbi_write_jpg(dir.file("quadrants.jpg").c_str(), SIDE, SIDE, 3, rgb.data(), 100));
    dir.write("quadrants.ppm", ppm);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ViewImage image;
        char error[256] = "";
        ASSERT_TRUE(viewLoadImage(dir.file(c.name).c_str(), &image, error, sizeof error)) << error;
        EXPECT_EQ(image.width, SIDE);
        EXPECT_EQ(image.height, SIDE);
        // Corners: the file's top left comes out at the top left of bottom-up rows.
        const struct {
            // y counts from the bottom, so the file's top row is y = 3. Rows left unflipped would
            // show blue, quadrant 2, at 0, 3 where red is wanted.
            int x, y, quadrant;
        } corners[] = {{0, SIDE - 1, 0}, {SIDE - 1, SIDE - 1, 1}, {0, 0, 2}, {SIDE - 1, 0, 3}};
        for (const auto& corner : corners) {
            const unsigned char* got = texel(image, corner.x, corner.y);
            const unsigned char* want = QUADRANTS[corner.quadrant];
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(got[k], want[k], c.tolerance) << "quadrant " << corner.quadrant;
            EXPECT_EQ(got[3], c.alpha ? want[3] : 255) << "quadrant " << corner.quadrant;
        }
        viewFreeImage(&image);
        EXPECT_EQ(image.pixels, nullptr);
    }
}

TEST(Images, FilesThatAreNoImagesGiveTheirReason)
{
    TempDir dir;
    dir.write("text.png", "this is not a picture\n");
    dir.write("cut.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    dir.write("text.ppm", "P6\nnot numbers\n");
    dir.write("empty.png", "");
    ASSERT_EQ(mkfifo(dir.file("fifo.png").c_str(), 0600), 0);
    struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {dir.file("missing.png"), "No such file or directory"},
        {dir.file("text.png"), "not a readable image ("},
        {dir.file("cut.png"), "not a readable image ("},
        {dir.file("empty.png"), "not a readable image ("},
        {dir.file("text.ppm"), "not a readable raw PPM image"},
        {dir.path(), "Is a directory"},
        // Opening them would wait for a writer, or reading never end.
        {dir.file("fifo.png"), "not a regular file"},
        {"/dev/zero", "not a regular file"},
    };
    alarm(60); // a load that waits ends the test instead of hanging it
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ViewImage image;
        char error[256] = "";
        testing::internal::CaptureStderr();
        EXPECT_FALSE(viewLoadImage(c.path.c_str(), &image, error, sizeof error));
        testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string(error).find(c.reason), std::string::npos) << error;
        EXPECT_EQ(image.pixels, nullptr);
        viewFreeImage(&image);
    }
    alarm(0);
}

// An alpha map of two pixels, left and right, spread over an image of 4 x 2.
TEST(Images, AlphaComesFromTheMasksChannelAtTheNearestPixel)
{
    const unsigned char opaque[2][4] = {{255, 0, 0, 255}, {0, 0, 255, 255}};
    const unsigned char clear[2][4] = {{255, 255, 255, 0}, {255, 255, 255, 255}};
    struct {
        const unsigned char (*mask)[4];
        char channel;
        unsigned char left, right;
    } cases[] = {
        {opaque, 'r', 255, 0}, {opaque, 'b', 0, 255}, {opaque, 'm', 255, 255},
        {opaque, 'l', 54, 18}, {opaque, 0, 54, 18}, // no transparency: the luminance
        {clear, 0, 0, 255},                         // transparency: the alpha
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("channel ") + (c.channel ? c.channel : '0'));
        unsigned char maskPixels[8];
        memcpy(maskPixels, c.mask, sizeof maskPixels);
        ViewImage mask = {maskPixels, 2, 1, false};
        ViewImage image;
        viewWhiteImage(&image, 4, 2);
        image.pixels[3] = 128; // a half-transparent texel keeps half the mask's opacity
        viewApplyAlpha(&image, &mask, c.channel);
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 4; x++) {
                unsigned int want = x < 2 ? c.left : c.right;
                if (x == 0 && y == 0)
                    want = (want * 128 + 127) / 255;
                EXPECT_EQ(texel(image, x, y)[3], want) << x << ", " << y;
                EXPECT_EQ(texel(image, x, y)[0], 255);
            }
        viewFreeImage(&image);
    }
}
