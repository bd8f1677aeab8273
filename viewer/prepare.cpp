// prepare.cpp: getting a model ready for viewing: fitting, normals and texture coordinates.
#include "prepare.h"

#include <cstdlib>

// Whether every corner of every triangle names an entry of the array
// (the reader leaves the index 0 on faces that carry none).
static bool coversEveryCorner(const TarnModel* model, const void* array, bool normals)
{
    if (!array)
        return false;
    for (unsigned int t = 0; t < model->trianglecount; t++)
        for (int k = 0; k < 3; k++) {
            const TarnTriangle* triangle = &model->triangles[t];
            if ((normals ? triangle->normalidx[k] : triangle->texcoordidx[k]) == 0)
                return false;
        }
    return true;
}

unsigned int viewPrepareModel(TarnModel* model, ViewSources* sources)
{
    float dimensions[3];
    tarnExtents(model, dimensions);
    // A model whose positions are all zero has no size to fit.
    if (maxf(maxf(dimensions[0], dimensions[1]), dimensions[2]) > 0)
        sources->fitScale = tarnFitUnitCube(model);
    tarnFaceNormals(model);
    sources->computedNormals = !coversEveryCorner(model, model->normals, true);
    if (sources->computedNormals)
        tarnVertexNormals(model, sources->crease);
    if (model->texcoords && !coversEveryCorner(model, model->texcoords, false)) {
        free(model->texcoords);
        model->texcoords = nullptr;
        model->texcoordcount = 0;
    }
    return model->materials ? MODEL_SMOOTH | MODEL_MATERIAL : MODEL_SMOOTH;
}

void viewRecomputeNormals(TarnModel* model, ViewSources* sources)
{
    tarnVertexNormals(model, sources->crease);
    sources->computedNormals = true;
    if (sources->sphereMapped)
        tarnSphereTexCoords(model);
}

bool viewEnsureTexCoords(TarnModel* model, ViewSources* sources)
{
    if (model->texcoords)
        return false;
    tarnSphereTexCoords(model);
    sources->sphereMapped = true;
    return true;
}
