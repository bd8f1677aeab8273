// normals.cpp: facet normals and crease-angle vertex normals.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "process.h"
#include "require.h"
#include "tarn/tarn.h"

namespace {

// Computes one normal per triangle into a new array. The old array is freed only after the
// allocation has succeeded, so a return of 0 leaves the model as it was.
int faceNormals(TarnModel* model, const TarnProcessOptions* options)
{
    // Entry 0 is a zero placeholder and triangle t uses entry t + 1, so two triangles need three
    // entries, or nine floats.
    float* facets =
        static_cast<float*>(malloc(3 * (size_t(model->trianglecount) + 1) * sizeof(float)));
    if (!facets) {
        tarn::processTrouble(options,
                             "tarnFaceNormals() failed: out of memory; the model is unchanged");
        return 0;
    }
    free(model->facetnorms);
    model->facetnormcount = model->trianglecount;
    facets[0] = facets[1] = facets[2] = 0;
    const float* v = model->vertices;
    for (unsigned int t = 0; t < model->trianglecount; ++t) {
        TarnTriangle* triangle = &model->triangles[t];
        triangle->facetnormidx = t + 1;
        const float* p0 = v + 3 * size_t(triangle->vertexidx[0]);
        const float* p1 = v + 3 * size_t(triangle->vertexidx[1]);
        const float* p2 = v + 3 * size_t(triangle->vertexidx[2]);
        // Both edges start at corner 0, so the order of the corners decides which way the normal
        // points.
        float u[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        float w[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        float* n = facets + 3 * (size_t(t) + 1);
        vecCross(u, w, n);
        vecNormalize(n);
    }
    model->facetnorms = facets;
    return 1;
}

// Options null: as tarnVertexNormals prints (a line per unused position);
// else one warning per kind, with its count.
int vertexNormals(TarnModel* model, float angle, const TarnProcessOptions* options)
{
    const float pi = 3.1415927410125732f;
    // Facets are compared by the dot product of their normals, which needs unit length. 60 degrees
    // gives about 0.5: a larger product means that the facets are less than 60 degrees apart.
    const float threshold = float(cos(double(angle) * double(pi) / 180.0));

    const unsigned int vertexcount = model->vertexcount;
    const size_t cornercount = 3 * size_t(model->trianglecount);
    TarnTriangle* triangles = model->triangles;
    const float* facets = model->facetnorms;

    // The corners at each vertex, as one array sliced by vertex (first[i] to
    // first[i + 1]), each slice from the highest triangle to the lowest and,
    // within a triangle, from corner 2 to corner 0. A corner is 3t + k.
    unsigned int* first =
        static_cast<unsigned int*>(calloc(size_t(vertexcount) + 2, sizeof(unsigned int)));
    // A write position for each vertex. It starts as a copy of first, which has to stay intact as
    // the slice bounds for the main loop.
    unsigned int* fill =
        static_cast<unsigned int*>(malloc((size_t(vertexcount) + 1) * sizeof(unsigned int)));
    unsigned int* corners =
        static_cast<unsigned int*>(malloc((cornercount ? cornercount : 1) * sizeof(unsigned int)));
    unsigned char* smoothed = static_cast<unsigned char*>(malloc(cornercount ? cornercount : 1));
    // At worst each corner gets a normal of its own, and entry 0 is the placeholder, so
    // cornercount + 1 entries always suffice.
    float* normals = static_cast<float*>(malloc(3 * (cornercount + 1) * sizeof(float)));
    // All five blocks are obtained before the model is touched, so failure changes nothing; free
    // accepts those that are null.
    if (!first || !fill || !corners || !smoothed || !normals) {
        free(first);
        free(fill);
        free(corners);
        free(smoothed);
        free(normals);
        tarn::processTrouble(options,
                             "tarnVertexNormals() failed: out of memory; the model is unchanged");
        return 0;
    }
    // Counts are stored one place further on, so that summing turns them into starts. One triangle
    // on vertices 1, 2 and 3 gives slices starting at 0, 1 and 2, with the end 3 in first[4]; that
    // is why first has vertexcount + 2 entries.
    for (size_t c = 0; c < cornercount; ++c)
        ++first[triangles[c / 3].vertexidx[c % 3] + 1];
    for (unsigned int i = 1; i <= vertexcount; ++i)
        first[i + 1] += first[i];
    memcpy(fill, first, (size_t(vertexcount) + 1) * sizeof(unsigned int));
    // Walking down puts the highest triangle first in each slice. The test comes before the
    // decrement, so corner 0 is reached without the unsigned counter wrapping inside the loop.
    for (size_t c = cornercount; c-- > 0;)
        corners[fill[triangles[c / 3].vertexidx[c % 3]]++] = unsigned(c);
    free(fill);

    free(model->normals);
    normals[0] = normals[1] = normals[2] = 0;
    size_t next = 1;
    unsigned int unused = 0;
    for (unsigned int i = 1; i <= vertexcount; ++i) {
        const unsigned int begin = first[i], end = first[i + 1];
        if (begin == end) {
            if (!options)
                fprintf(stderr, "tarnVertexNormals(): vertex w/o a triangle\n");
            ++unused;
            continue;
        }
        // The slice's first corner sets the reference, and the others are compared with it alone,
        // not with one another. Another slice order could therefore change which corners are
        // smoothed.
        const float* reference = facets + 3 * size_t(triangles[corners[begin] / 3].facetnormidx);
        float sum[3] = {0, 0, 0};
        bool averaged = false;
        for (unsigned int e = begin; e < end; ++e) {
            const float* facet = facets + 3 * size_t(triangles[corners[e] / 3].facetnormidx);
            float d = vecDot(facet, reference);
            smoothed[e] = d > threshold;
            if (smoothed[e]) {
                sum[0] += facet[0];
                sum[1] += facet[1];
                sum[2] += facet[2];
                averaged = true;
            }
        }
        size_t shared = 0;
        // Nothing may have passed, not even the reference: at angle 0 the threshold is 1, and a
        // product of exactly 1 is not above it. No shared entry is then used up.
        if (averaged) {
            vecNormalize(sum);
            shared = next++;
            memcpy(normals + 3 * shared, sum, sizeof sum);
        }
        for (unsigned int e = begin; e < end; ++e) {
            TarnTriangle* triangle = &triangles[corners[e] / 3];
            unsigned int* normalidx = &triangle->normalidx[corners[e] % 3];
            if (smoothed[e]) {
                *normalidx = unsigned(shared);
            } else {
                // A corner beyond the crease gets its own copy of its facet's normal. Three
                // corners of which two are smoothed thus make two entries, one shared and one
                // single.
                memcpy(normals + 3 * next, facets + 3 * size_t(triangle->facetnormidx),
                       3 * sizeof(float));
                *normalidx = unsigned(next++);
            }
        }
    }
    free(smoothed);
    free(corners);
    free(first);

    // next is the first free entry and entry 0 is not counted: three normals fill entries 1 to 3
    // and leave next at 4. The array still needs all four.
    model->normalcount = unsigned(next - 1);
    // Giving back the spare entries can hardly fail; when it does, the
    // model keeps them.
    float* exact = static_cast<float*>(realloc(normals, 3 * next * sizeof(float)));
    model->normals = exact ? exact : normals;
    // Without options each unused vertex was already printed in the loop, so the total is reported
    // only with them.
    if (options && unused) {
        char message[80];
        snprintf(message, sizeof message, "tarnVertexNormals(): %u %s w/o a triangle", unused,
                 unused == 1 ? "vertex" : "vertices");
        tarn::processTrouble(options, message);
    }
    return 1;
}

} // namespace

// Drops the result, so a caller that must know about failure uses tarnFaceNormalsWithOptions.
void tarnFaceNormals(TarnModel* model)
{
    TARN_REQUIRE(model);
    TARN_REQUIRE(model->vertices);
    faceNormals(model, nullptr);
}

int tarnFaceNormalsWithOptions(TarnModel* model, const TarnProcessOptions* options)
{
    TARN_REQUIRE(model);
    TARN_REQUIRE(model->vertices);
    return faceNormals(model, tarn::optionsOrDefaults(options));
}

// Works from the stored facet normals, not from the positions: compute them first, and again after
// moving vertices. The angle is in degrees.
void tarnVertexNormals(TarnModel* model, float angle)
{
    TARN_REQUIRE(model);
    TARN_REQUIRE(model->facetnorms);
    vertexNormals(model, angle, nullptr);
}

TarnProcessOptions tarnDefaultProcessOptions(void)
{
    TarnProcessOptions options;
    memset(&options, 0, sizeof options);
    return options;
}

// Returns 0 only when memory ran out; unused vertices are reported but still give 1.
int tarnVertexNormalsWithOptions(TarnModel* model, float angle, const TarnProcessOptions* options)
{
    TARN_REQUIRE(model);
    TARN_REQUIRE(model->facetnorms);
    return vertexNormals(model, angle, tarn::optionsOrDefaults(options));
}
