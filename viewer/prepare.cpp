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
    if (!model->materials)
        return model->colors ? MODEL_SMOOTH | MODEL_COLOR : MODEL_SMOOTH;
    unsigned int mode = MODEL_SMOOTH | MODEL_MATERIAL;
    for (unsigned int m = 0; m < model->materialcount && model->texcoords; m++)
        if (model->materials[m].diffusemap.file)
            mode |= MODEL_TEXTURE;
    return mode;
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

TarnGroup* viewMaterialGroups(const TarnModel* model)
{
    if (!model->materials)
        return nullptr;
    unsigned int count = model->materialcount;
    TarnGroup* groups = (TarnGroup*)calloc(count, sizeof *groups);
    for (unsigned int t = 0; t < model->trianglecount; t++)
        groups[model->triangles[t].material].trianglecount++;
    for (unsigned int m = 0; m < count; m++) {
        groups[m].material = m;
        groups[m].triangleidx =
            (unsigned int*)malloc(sizeof(unsigned int) * (groups[m].trianglecount + 1));
        groups[m].trianglecount = 0;
    }
    for (unsigned int t = 0; t < model->trianglecount; t++) {
        TarnGroup* group = &groups[model->triangles[t].material];
        group->triangleidx[group->trianglecount++] = t;
    }
    return groups;
}

void viewFreeMaterialGroups(TarnGroup* groups, unsigned int count)
{
    for (unsigned int m = 0; groups && m < count; m++)
        free(groups[m].triangleidx);
    free(groups);
}
