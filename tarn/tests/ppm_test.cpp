/*
 * Checks the two readers of raw PPM images on small files written for each case. tarnLoadPPM gives
 * 8-bit samples and prints its errors on standard error; tarnTryLoadPPM keeps samples above 8 bits
 * as uint16_t and writes its message to a buffer of the caller. Both return pixels the caller must
 * free, which taken does for the first, after load has captured what was printed. A failed load
 * must leave the caller's width and height as they were.
 */
#include "support.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Two pixels; the bytes above 127 would come out wrong if they were handled as signed.
const std::string six("\x01\x02\x03\xfd\xfe\xff", 6);

// Owns pixels until taken is called; a Loaded that isn't passed to it leaks them.
struct Loaded {
    unsigned char* pixels;
    int width, height;
    std::string errors; // what was printed on standard error
};

Loaded load(const std::string& path)
{
    // The odd negative sizes are markers: if they're still there after a failure, the loader
    // didn't touch its outputs.
    Loaded result = {nullptr, -7, -9, ""};
    testing::internal::CaptureStderr();
    result.pixels = tarnLoadPPM(path.c_str(), &result.width, &result.height);
    result.errors = testing::internal::GetCapturedStderr();
    return result;
}

// Copies the pixels out and frees them. The result is empty if the load failed, and also on a
// second call, as the pointer is cleared.
Bytes taken(Loaded* loaded)
{
    Bytes bytes;
    if (loaded->pixels)
        bytes.assign(loaded->pixels, loaded->pixels + 3 * loaded->width * loaded->height);
    free(loaded->pixels);
    loaded->pixels = nullptr;
    return bytes;
}

} // namespace

TEST(LoadPPM, HeadersInEveryLayout)
{
    // The rest of the P6 line and whatever follows the third number on its line, such as the 17,
    // are skipped. The pixels start after that line's end, so a carriage return before it isn't
    // taken for a sample.
    struct Case {
        const char* header;
        std::string data;
        int width, height;
        Bytes pixels;
    } cases[] = {
        {"P6\n2 1\n255\n", six, 2, 1, {1, 2, 3, 253, 254, 255}},
        {"P6\n# made by hand\n2 1 255\n", six, 2, 1, {1, 2, 3, 253, 254, 255}},
        {"P6\n2\n1\n255\n", six, 2, 1, {1, 2, 3, 253, 254, 255}},
        {"P6\n2 1 # size\n255\n", six, 2, 1, {1, 2, 3, 253, 254, 255}},
        {"P6\n#a\n2\n#b\n\n1 255 17\n", six, 2, 1, {1, 2, 3, 253, 254, 255}},
        {"P6 ignored\r\n1 2\r\n255\r\n", six, 1, 2, {1, 2, 3, 253, 254, 255}},
        // A comment longer than a header line is skipped whole, numbers and all.
        {"P6\n# a banner that fills one whole header line of sixty-nine characters:9 9 9\n"
         "2 1 255\n",
         six,
         2,
         1,
         {1, 2, 3, 253, 254, 255}},
        // The header ends with its third number: a comment after it is pixel data.
        {"P6\n1 1\n255\n", "#ab", 1, 1, {'#', 'a', 'b'}},
        // Bytes after the image are left unread.
        {"P6\n1 1\n255\n", "xyzextra", 1, 1, {'x', 'y', 'z'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        TempDir dir;
        Loaded loaded = load(dir.write("image.ppm", c.header + c.data));
        EXPECT_EQ(loaded.errors, "");
        EXPECT_EQ(loaded.width, c.width);
        EXPECT_EQ(loaded.height, c.height);
        EXPECT_EQ(taken(&loaded), c.pixels);
    }
}

TEST(LoadPPM, SamplesAreScaledToTheirMaximumValue)
{
    // Samples are rounded to the nearest of 0 to 255, halves upwards: 50 of 100 is 127.5 and
    // becomes 128. Above a maximum of 255 a sample has two bytes, the high one first: 0x01f4 is
    // 500 of 1000, again 128.
    struct Case {
        const char* maxval;
        // Built with an explicit length where it holds zero bytes, which would end a plain literal
        // early.
        std::string data; // one pixel
        Bytes pixel;
    } cases[] = {
        {"1", std::string("\x00\x01\x01", 3), {0, 255, 255}},
        {"15", std::string("\x00\x07\x0f", 3), {0, 119, 255}},
        {"100", std::string("\x32\x64\xc8", 3), {128, 255, 255}}, // above maxval: full
        {"254", std::string("\x00\x7f\xfe", 3), {0, 128, 255}},
        {"256", std::string("\x01\x00\x00\x80\x00\x00", 6), {255, 128, 0}},
        {"1000", std::string("\x03\xe8\x01\xf4\x00\x01", 6), {255, 128, 0}},
        {"65535", std::string("\xff\xff\x80\x00\x00\x80", 6), {255, 128, 0}},
        {"65535", std::string("\x12\x34\x00\x00\xff\x00", 6), {18, 0, 254}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxval);
        TempDir dir;
        Loaded loaded =
            load(dir.write("image.ppm", std::string("P6\n1 1\n") + c.maxval + "\n" + c.data));
        EXPECT_EQ(loaded.errors, "");
        EXPECT_EQ(taken(&loaded), c.pixel);
    }

    // A wide image crosses the reader's chunks.
    TempDir dir;
    std::string data;
    // Each sample is a high byte that counts up and a low byte of 0x80, 120000 bytes in all, so a
    // sample split or shifted between chunks shows up as a wrong value.
    for (int i = 0; i < 3 * 20000; ++i)
        data += std::string(1, char(i % 256)) + char(0x80);
    Loaded loaded = load(dir.write("wide.ppm", "P6\n20000 1\n65535\n" + data));
    Bytes pixels = taken(&loaded);
    ASSERT_EQ(pixels.size(), 60000u);
    // Adding 32767, half the divisor, rounds to the nearest: for i = 1 the sample is 384, and 384
    // * 255 / 65535 is about 1.49, which gives 1.
    for (int i = 0; i < 60000; ++i)
        ASSERT_EQ(pixels[i], (((i % 256) * 256 + 128) * 255 + 32767) / 65535) << i;
}

TEST(TryLoadPPM, KeepsWideSamplesInHostOrderScaledToTheirType)
{
    struct Case {
        const char* maxval;
        std::string data; // one pixel
        // The maximum as the file states it, although the samples are already scaled to 255 or
        // 65535: 7 of 15 is returned as 119 together with a maximum of 15.
        int maxvalue;
        std::vector<unsigned> samples; // bytes, or uint16_t above 255
    } cases[] = {
        {"255", "\x01\x80\xff", 255, {1, 128, 255}},
        {"15", std::string("\x00\x07\x0f", 3), 15, {0, 119, 255}},
        {"256", std::string("\x01\x00\x00\x80\x00\x00", 6), 256, {65535, 32768, 0}},
        {"1000", std::string("\x03\xe8\x01\xf4\x07\xd0", 6), 1000, {65535, 32768, 65535}},
        {"65535", std::string("\x12\x34\x00\x01\xff\xfe", 6), 65535, {0x1234, 1, 0xfffe}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxval);
        TempDir dir;
        std::string path =
            dir.write("image.ppm", std::string("P6\n1 1\n") + c.maxval + "\n" + c.data);
        int width = 0, height = 0, maxvalue = 0;
        char error[256] = "";
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        void* pixels =
            tarnTryLoadPPM(path.c_str(), &width, &height, &maxvalue, error, sizeof error);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_NE(pixels, nullptr) << error;
        EXPECT_EQ(width, 1);
        EXPECT_EQ(height, 1);
        EXPECT_EQ(maxvalue, c.maxvalue);
        // The returned maximum tells the caller the element type: above 255 the memory holds
        // uint16_t, otherwise bytes.
        std::vector<unsigned> samples;
        for (int i = 0; i < 3; ++i)
            samples.push_back(c.maxvalue > 255 ? static_cast<uint16_t*>(pixels)[i]
                                               : static_cast<unsigned char*>(pixels)[i]);
        EXPECT_EQ(samples, c.samples);
        free(pixels);
    }

    // A message cut to its room, and none asked for.
    TempDir dir;
    std::string path = dir.write("bad.ppm", "P3\n");
    int width = -7, height = -9, maxvalue = -5;
    // Room for 11 characters and the terminating zero, so the message is cut there.
    char error[12];
    EXPECT_EQ(tarnTryLoadPPM(path.c_str(), &width, &height, &maxvalue, error, sizeof error),
              nullptr);
    EXPECT_EQ(std::string(error), (path + ": Not a raw PPM file").substr(0, 11));
    EXPECT_EQ(tarnTryLoadPPM(path.c_str(), &width, &height, &maxvalue, nullptr, 0), nullptr);
    char reason[256];
    std::string missing = dir.file("missing.ppm");
    EXPECT_EQ(tarnTryLoadPPM(missing.c_str(), &width, &height, &maxvalue, reason, sizeof reason),
              nullptr);
    EXPECT_EQ(reason, missing + ": " + strerror(ENOENT));
    // The sum of the three markers, -7, -9 and -5: none of the three failed calls has changed
    // them.
    EXPECT_EQ(width + height + maxvalue, -21);
}

// Standard input is read whatever it is, here a pipe, when the path leads
// to it; a pipe's size is known only once its data ends.
TEST(LoadPPM, StandardInputIsReadThroughItsPath)
{
    struct Case {
        std::string data;
        Bytes pixels;
        std::string errors;
    } cases[] = {
        {"P6\n2 1\n255\n" + six, {1, 2, 3, 253, 254, 255}, ""},
        {"P6\n4 4 255\nshort", {}, "/dev/stdin: PPM pixel data ends early\n"},
    };
    // Keeps the real standard input, which each case replaces with a pipe.
    int saved = dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    for (const Case& c : cases) {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        // Nobody reads yet, so the data must fit into the pipe's buffer or this write would block.
        ASSERT_EQ(write(ends[1], c.data.data(), c.data.size()), ssize_t(c.data.size()));
        // The reader sees the end of the data only when no write end is open; with this one left
        // open, it would wait forever.
        close(ends[1]);
        dup2(ends[0], STDIN_FILENO);
        close(ends[0]);
        Loaded loaded = load("/dev/stdin");
        // Puts the real input back before the checks, which also closes the last read end of the
        // pipe.
        dup2(saved, STDIN_FILENO);
        EXPECT_EQ(loaded.errors, c.errors);
        // The second case promises 48 bytes of pixels and has five, so it fails and the marker
        // stays.
        EXPECT_EQ(loaded.width, c.pixels.empty() ? -7 : 2);
        EXPECT_EQ(taken(&loaded), c.pixels);
    }
    close(saved);
}
