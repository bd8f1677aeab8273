/* tarn/vector.h: small helpers on 3-float vectors and single floats.
 *
 * A vector is a pointer to three consecutive floats, for instance the
 * address of entry k of a model's vertices. Every helper is static inline,
 * so the library exports no generic names. */
#ifndef TARN_VECTOR_H
#define TARN_VECTOR_H

#include <assert.h>
#include <math.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Returns -x when x is below 0, else x. Makes no assertions. */
static inline float absf(float x)
{
    return x < 0 ? -x : x;
}

/* Returns b when b is greater than a, else a: on a tie, the first argument.
 * Makes no assertions. */
static inline float maxf(float a, float b)
{
    return b > a ? b : a;
}

/* Returns the dot product u . v. Asserts that u and v are not null. */
static inline float vecDot(const float* u, const float* v)
{
    assert(u);
    assert(v);
    return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
}

/* Writes the cross product u x v into n, which must be distinct from both.
 * Asserts that u, v and n are not null. */
static inline void vecCross(const float* u, const float* v, float* n)
{
    assert(u);
    assert(v);
    assert(n);
    n[0] = u[1] * v[2] - u[2] * v[1];
    n[1] = u[2] * v[0] - u[0] * v[2];
    n[2] = u[0] * v[1] - u[1] * v[0];
}

/* Scales v in place to unit length; a zero vector stays zero.
 * Asserts that v is not null. */
static inline void vecNormalize(float* v)
{
    assert(v);
    float length = (float)sqrt((double)(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    if (length == 0)
        return;
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
}

/* Returns non-zero when every component of u - v is, in absolute value,
 * strictly below epsilon. The test is strict so that epsilon 0 merges
 * nothing, not even equal vectors. Makes no assertions. */
static inline int vecNearEqual(const float* u, const float* v, float epsilon)
{
    return absf(u[0] - v[0]) < epsilon && absf(u[1] - v[1]) < epsilon &&
           absf(u[2] - v[2]) < epsilon;
}

#ifdef __cplusplus
}
#endif

#endif
