// floatchars_test.cpp: the printf fallback of floatchars.h, built as the
// WebAssembly build builds it, against the standard library's to_chars.
#define TARN_NO_FLOAT_TO_CHARS
#include "../src/floatchars.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

// Both zeros, the ends of the float range and small numbers around 1e-6. 1e-45f rounds to the
// smallest subnormal, and 16777217.0f, which is 2^24 + 1, rounds to 16777216.
const float VALUES[] = {0.0f,       -0.0f,   1.0f,    -1.5f,   0.1f,      1.0f / 3,    123456.789f,
                        1e-7f,      3.0e38f, FLT_MAX, FLT_MIN, 1e-45f,    16777217.0f, 0.000001f,
                        0.0000005f, 2.5e-6f, 7.0f,    1e10f,   -2.75e-20f};

TEST(FloatChars, FixedIsPrintfs)
{
    for (float f : VALUES) {
        // The factor is 1 + 2^-10, so its product with a 24-bit float is exact in a double: 7.0f
        // becomes 7.0068359375.
        double value = f * 1.0009765625; // a double that no float is
        char expected[400], text[400];
        snprintf(expected, sizeof expected, "%f", value);
        char* end = tarn::fixedChars(text, text + sizeof text, value);
        EXPECT_EQ(std::string(text, end), expected) << value;
    }
}

TEST(FloatChars, FixedThatDoesNotFitGivesLast)
{
    char text[64];
    // 123456.0 prints as "123456.000000", 13 characters against room for 8; the returned end of
    // the room is how the cut shows.
    volatile size_t room = 8; // unknown to the compiler, which would warn of the cut
    EXPECT_EQ(tarn::fixedChars(text, text + room, 123456.0), text + room);
}

TEST(FloatChars, ShortestReadsBackWithToCharsDigits)
{
    for (float value : VALUES) {
        char text[64], reference[64];
        char* end = tarn::shortestChars(text, text + sizeof text, value);
        *end = '\0';
        EXPECT_EQ(strtof(text, nullptr), value) << text;
        // -0.0 == 0.0 holds, so the comparison above can't see a zero that lost its sign.
        EXPECT_EQ(std::signbit(strtof(text, nullptr)), std::signbit(value)) << text;
        // As few significant digits as the shortest form has.
        char* referenceEnd = std::to_chars(reference, reference + sizeof reference, value,
                                           std::chars_format::scientific)
                                 .ptr;
        // Counts from the first nonzero digit up to the exponent, skipping sign and point:
        // "-1.5e+00" gives 2, "0.1" gives 1 and a zero gives 0. Trailing zeros count, so padded
        // output would fail the test.
        auto digits = [](const char* begin, const char* stop) { // significant ones
            int n = 0;
            bool leading = true;
            for (const char* p = begin; p < stop && *p != 'e'; ++p) {
                leading = leading && (*p < '1' || *p > '9');
                n += !leading && *p >= '0' && *p <= '9';
            }
            return n;
        };
        EXPECT_EQ(digits(text, strchr(text, 'e') ? strchr(text, 'e') : end),
                  digits(reference, referenceEnd))
            << text << " " << std::string(reference, referenceEnd);
    }
}

TEST(FloatChars, ShortestOfInfinitiesAndNaN)
{
    struct {
        float value;
        const char* text;
    } cases[] = {{INFINITY, "inf"}, {-INFINITY, "-inf"}, {NAN, "nan"}};
    for (auto c : cases) {
        char text[16];
        char* end = tarn::shortestChars(text, text + sizeof text, c.value);
        EXPECT_EQ(std::string(text, end), c.text);
    }
}

} // namespace
