/*
 * Checks the scalar and three-component float helpers on values worked out by hand, including ties
 * between signed zeros, strict comparison, not-a-number and zero length.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tarn/vector.h"

TEST(Helpers, AbsfAndMaxf)
{
    struct Case {
        float a, b, max;
    } cases[] = {{1, 2, 2}, {2, 1, 2}, {-1, -1, -1}, {0, -0.0f, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(maxf(c.a, c.b), c.max) << c.a << " " << c.b;
    // The table can't tell 0 from -0.0f, as they compare equal, so the sign bit shows which
    // argument came back.
    EXPECT_FALSE(std::signbit(maxf(0.0f, -0.0f))) << "a tie returns the first argument";
    EXPECT_EQ(absf(-3), 3);
    EXPECT_EQ(absf(0), 0);
    EXPECT_EQ(absf(2.5f), 2.5f);
}

// Near means each component differs by less than epsilon: a difference of exactly 0.5 fails at
// epsilon 0.5, and epsilon 0 rejects even equal vectors.
TEST(Helpers, NearEqualIsStrict)
{
    struct Case {
        float u[3], v[3], epsilon;
        bool near;
    } cases[] = {
        {{0, 0, 0}, {0, 0, 0}, 0, false},       {{1, 2, 3}, {1, 2, 3}, 0.001f, true},
        {{0, 0, 0}, {0.5f, 0, 0}, 0.5f, false}, {{0, 0, 0}, {0.49f, -0.49f, 0.49f}, 0.5f, true},
        {{0, 0, 0}, {0, 0, 0.6f}, 0.5f, false}, {{0, 0, 0}, {NAN, 0, 0}, 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vecNearEqual(c.u, c.v, c.epsilon) != 0, c.near)
            << c.v[0] << " " << c.v[1] << " " << c.v[2] << " eps " << c.epsilon;
}

TEST(Helpers, DotCrossNormalize)
{
    float x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, n[3];
    vecCross(x, y, n);
    EXPECT_EQ(n[0], 0);
    EXPECT_EQ(n[1], 0);
    EXPECT_EQ(n[2], 1);
    float a[3] = {1, 2, 3}, b[3] = {4, -5, 6};
    EXPECT_EQ(vecDot(a, b), 12);

    float v[3] = {3, 0, 4};
    // Works in place: the length is 5, so 3 and 4 become 0.6 and 0.8.
    vecNormalize(v);
    EXPECT_FLOAT_EQ(v[0], 0.6f);
    EXPECT_EQ(v[1], 0);
    EXPECT_FLOAT_EQ(v[2], 0.8f);

    float zero[3] = {0, 0, 0};
    vecNormalize(zero);
    EXPECT_EQ(zero[0], 0) << "a zero vector stays zero instead of becoming not-a-number";
    EXPECT_EQ(zero[1], 0);
    EXPECT_EQ(zero[2], 0);
}
