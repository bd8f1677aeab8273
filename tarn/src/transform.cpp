// transform.cpp: bounds, extents, unit-cube fitting, scaling, translation and winding.

#include "require.h"
#include "tarn/tarn.h"

namespace {

// Entries count from 1, three floats each, so the loop starts at element 3 and leaves entry 0
// alone: count 2 covers elements 3 to 8. With count 0 the array is not touched and may be null.
void negate(float* array, unsigned int count)
{
    for (size_t e = 3; e < 3 * (size_t(count) + 1); ++e)
        array[e] = -array[e];
}

// Exchanging the outer two corners reverses the order around the triangle: 1, 2, 3 becomes 3, 2,
// 1.
void swap(unsigned int* corners)
{
    unsigned int first = corners[0];
    corners[0] = corners[2];
    corners[2] = first;
}

} // namespace

void tarnBounds(const TarnModel* model, float* smallest, float* largest)
{
    TARN_REQUIRE(model);
    TARN_REQUIRE(model->vertices);
    TARN_REQUIRE(smallest);
    TARN_REQUIRE(largest);
    // Without vertices there is no vertex 1 to start the search from, so the bounds are set to
    // zero.
    if (model->vertexcount == 0) {
        for (int a = 0; a < 3; ++a)
            smallest[a] = largest[a] = 0;
        return;
    }
    const float* v = model->vertices;
    for (int a = 0; a < 3; ++a)
        largest[a] = smallest[a] = v[3 + a];
    for (unsigned int i = 1; i <= model->vertexcount; ++i) {
        const float* p = v + 3 * size_t(i);
        for (int a = 0; a < 3; ++a) {
            if (largest[a] < p[a])
                largest[a] = p[a];
            if (smallest[a] > p[a])
                smallest[a] = p[a];
        }
    }
}

void tarnExtents(TarnModel* model, float* dimensions)
{
    TARN_REQUIRE(model);
    TARN_REQUIRE(model->vertices);
    TARN_REQUIRE(dimensions);
    float smallest[3], largest[3];
    tarnBounds(model, smallest, largest);
    for (int a = 0; a < 3; ++a)
        dimensions[a] = largest[a] - smallest[a];
}

// Centres the bounding box on the origin and scales its longest side to 2, the other sides in
// proportion. If x spans 2 to 6 and is the longest, the centre is 4 and the factor 0.5, so 6
// becomes 1 and 2 becomes -1. The factor is returned, but not the centre.
float tarnFitUnitCube(TarnModel* model)
{
    TARN_REQUIRE(model);
    TARN_REQUIRE(model->vertices);
    float smallest[3], largest[3];
    tarnBounds(model, smallest, largest);
    float centre[3];
    float extent[3];
    for (int a = 0; a < 3; ++a) {
        centre[a] = float((largest[a] + smallest[a]) / 2.0);
        extent[a] = largest[a] - smallest[a];
    }
    float size = maxf(maxf(extent[0], extent[1]), extent[2]);
    // Coincident vertices have no size to fit: they are only centred.
    float factor = size > 0 ? float(2.0 / size) : 1.0f;
    float* v = model->vertices;
    for (unsigned int i = 1; i <= model->vertexcount; ++i) {
        float* p = v + 3 * size_t(i);
        // The centre is in unscaled units, so it must be subtracted before the scaling.
        for (int a = 0; a < 3; ++a)
            p[a] -= centre[a];
        for (int a = 0; a < 3; ++a)
            p[a] *= factor;
    }
    return factor;
}

// Scales about the origin, so a model that is not centred there also moves.
void tarnScaleBy(TarnModel* model, float factor)
{
    TARN_REQUIRE(model);
    float* v = model->vertices;
    for (size_t e = 3; e < 3 * (size_t(model->vertexcount) + 1); ++e)
        v[e] *= factor;
}

void tarnTranslateBy(TarnModel* model, const float* offset)
{
    TARN_REQUIRE(model);
    TARN_REQUIRE(offset);
    float* v = model->vertices;
    for (unsigned int i = 1; i <= model->vertexcount; ++i) {
        float* p = v + 3 * size_t(i);
        p[0] += offset[0];
        p[1] += offset[1];
        p[2] += offset[2];
    }
}

// Reverses every triangle and negates both kinds of normals so that they agree with the new
// winding. A second call restores the model.
void tarnFlipWinding(TarnModel* model)
{
    TARN_REQUIRE(model);
    for (unsigned int t = 0; t < model->trianglecount; ++t) {
        TarnTriangle* triangle = &model->triangles[t];
        swap(triangle->vertexidx);
        // Normal and texture coordinate indices are swapped like the vertices, so each corner
        // keeps its own; they are left alone when the model has no such entries.
        if (model->normalcount != 0)
            swap(triangle->normalidx);
        if (model->texcoordcount != 0)
            swap(triangle->texcoordidx);
    }
    negate(model->facetnorms, model->facetnormcount);
    negate(model->normals, model->normalcount);
}
