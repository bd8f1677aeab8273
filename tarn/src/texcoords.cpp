// texcoords.cpp: planar and sphere-map texture coordinate generation.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "process.h"
#include "require.h"
#include "tarn/tarn.h"

namespace {

// A new array of count + 1 pairs, pair 0 cleared, in place of the model's;
// null, leaving the model as it is, when memory runs out (outOfMemory is
// then reported through the options, see tarn::processTrouble).
float* replaceTexcoords(TarnModel* model, unsigned int count, const TarnProcessOptions* options,
                        const char* outOfMemory)
{
    float* texcoords = static_cast<float*>(malloc(2 * (size_t(count) + 1) * sizeof(float)));
    if (!texcoords) {
        tarn::processTrouble(options, outOfMemory);
        return nullptr;
    }
    free(model->texcoords);
    texcoords[0] = texcoords[1] = 0;
    model->texcoords = texcoords;
    model->texcoordcount = count;
    return texcoords;
}

// Each vertex gets one pair from its x and z; y only counts towards the largest extent. Positions
// are scaled so that this extent becomes 2, then moved from -1..1 to 0..1. With a largest extent
// of 4 the scale is 0.5, so x = 2 gives 1 and x = -2 gives 0. Nothing is centred first, so a model
// away from the origin can get values outside 0..1: here x = 6 gives 2.
int planarTexCoords(TarnModel* model, const TarnProcessOptions* options)
{
    // Polylines and points take theirs from their positions too.
    unsigned int* elementTexcoords = nullptr;
    // Both allocations come before any change to the model's indices, so that either failure can
    // return with the model as it was. The extra element keeps the request above zero bytes, for
    // which malloc may return null without being out of memory.
    if (model->elementvertices) {
        elementTexcoords = static_cast<unsigned int*>(
            malloc((size_t(model->elementcornercount) + 1) * sizeof(unsigned int)));
        if (!elementTexcoords) {
            tarn::processTrouble(
                options, "tarnPlanarTexCoords() failed: out of memory; the model is unchanged");
            return 0;
        }
    }
    float* texcoords =
        replaceTexcoords(model, model->vertexcount, options,
                         "tarnPlanarTexCoords() failed: out of memory; the model is unchanged");
    if (!texcoords) {
        // The model does not own this array yet, so it is released here.
        free(elementTexcoords);
        return 0;
    }
    float dimensions[3];
    tarnExtents(model, dimensions);
    float largest = absf(maxf(maxf(dimensions[0], dimensions[1]), dimensions[2]));
    // A model whose vertices all coincide has extent 0; scale 1 avoids the division.
    float scale = largest > 0 ? float(2.0 / largest) : 1.0f;
    const float* v = model->vertices;
    for (unsigned int i = 1; i <= model->vertexcount; ++i) {
        const float* p = v + 3 * size_t(i);
        float x = scale * p[0];
        float z = scale * p[2];
        texcoords[2 * size_t(i)] = float((x + 1.0) / 2.0);
        texcoords[2 * size_t(i) + 1] = float((z + 1.0) / 2.0);
    }
    // Pair i was made from vertex i, so the vertex indices serve unchanged as texture coordinate
    // indices.
    for (unsigned int t = 0; t < model->trianglecount; ++t) {
        TarnTriangle* triangle = &model->triangles[t];
        for (int k = 0; k < 3; ++k)
            triangle->texcoordidx[k] = triangle->vertexidx[k];
    }
    // The model takes ownership of the new array here; without element vertices its element
    // indices stay untouched.
    if (elementTexcoords) {
        memcpy(elementTexcoords, model->elementvertices,
               model->elementcornercount * sizeof(unsigned int));
        free(model->elementtexcoords);
        model->elementtexcoords = elementTexcoords;
    }
    return 1;
}

// Makes one pair per normal, not per vertex, from two angles divided by pi. For the normal (0, 1,
// 0), r and rho are 1, theta is asin(1) + pi/2 = pi and phi is pi/2, which gives about (1, 0.5).
// The sign of z is lost in r, so normals that differ only in it share a pair.
int sphereTexCoords(TarnModel* model, const TarnProcessOptions* options)
{
    float* texcoords =
        replaceTexcoords(model, model->normalcount, options,
                         "tarnSphereTexCoords() failed: out of memory; the model is unchanged");
    if (!texcoords)
        return 0;
    const float* normals = model->normals;
    for (unsigned int i = 1; i <= model->normalcount; ++i) {
        const float* n = normals + 3 * size_t(i);
        float x = n[0], y = n[1], z = n[2];
        float r = float(sqrt(double(y * y + z * z)));
        float rho = float(sqrt(double(r * r + x * x)));
        float theta = 0, phi = 0;
        // A normal along the x axis, or a zero one, has r = 0 and keeps the pair (0, 0), which
        // avoids dividing by r or rho.
        if (r != 0) {
            // pi/2 rounded to float, and that float less two units of the
            // last place: the value on the plane y = 0.
            phi = x == 0 ? 1.5707964f : float(acos(double(x / rho)));
            theta = y == 0 ? 1.5707961f : float(asin(double(y / r)) + 1.570796325);
        }
        texcoords[2 * size_t(i)] = float(theta / 3.14159265);
        texcoords[2 * size_t(i) + 1] = float(phi / 3.14159265);
    }
    for (unsigned int t = 0; t < model->trianglecount; ++t) {
        TarnTriangle* triangle = &model->triangles[t];
        for (int k = 0; k < 3; ++k)
            triangle->texcoordidx[k] = triangle->normalidx[k];
    }
    // Polylines and points have no normals to take theirs from.
    free(model->elementtexcoords);
    // The freed indices referred to the replaced pairs; null keeps the model from holding a
    // dangling pointer.
    model->elementtexcoords = nullptr;
    return 1;
}

} // namespace

void tarnPlanarTexCoords(TarnModel* model)
{
    TARN_REQUIRE(model);
    // The result is dropped, so this form does not tell its caller of a failure.
    planarTexCoords(model, nullptr);
}

int tarnPlanarTexCoordsWithOptions(TarnModel* model, const TarnProcessOptions* options)
{
    TARN_REQUIRE(model);
    return planarTexCoords(model, tarn::optionsOrDefaults(options));
}

void tarnSphereTexCoords(TarnModel* model)
{
    TARN_REQUIRE(model);
    TARN_REQUIRE(model->normals);
    sphereTexCoords(model, nullptr);
}

int tarnSphereTexCoordsWithOptions(TarnModel* model, const TarnProcessOptions* options)
{
    TARN_REQUIRE(model);
    TARN_REQUIRE(model->normals);
    return sphereTexCoords(model, tarn::optionsOrDefaults(options));
}
