// prepare.cpp: getting a model ready for viewing: fitting, normals and texture coordinates.
#include "prepare.h"

#include <cstdlib>

// Whether every corner of every triangle names a normal (the reader leaves
// the index 0 on faces that carry none).
static bool normalsCoverEveryCorner(const TarnModel* model)
{
    if (!model->normals)
        return false;
    for (unsigned int t = 0; t < model->trianglecount; t++)
        for (int k = 0; k < 3; k++)
            if (model->triangles[t].normalidx[k] == 0)
                return false;
    return true;
}

static bool namesAnImage(const TarnModel* model, const TarnTriangle* triangle)
{
    return model->materials && model->materials[triangle->material].diffusemap.file;
}

// Keeps the texture coordinates when they reach every corner, or every
// corner of the triangles whose material names an image, as exporters give
// them only to those; the others then point at the spare entry, set to 0, 0.
// Returns whether a triangle's material names an image.
static bool keepTexCoords(TarnModel* model)
{
    bool everyCorner = true, mappedCorners = true, mapped = false;
    for (unsigned int t = 0; t < model->trianglecount; t++) {
        const TarnTriangle* triangle = &model->triangles[t];
        bool image = namesAnImage(model, triangle);
        mapped = mapped || image;
        for (int k = 0; k < 3; k++)
            if (triangle->texcoordidx[k] == 0) {
                everyCorner = false;
                mappedCorners = mappedCorners && !image;
            }
    }
    if (!model->texcoords)
        return mapped;
    if (!everyCorner && mapped && mappedCorners) {
        model->texcoords[0] = model->texcoords[1] = 0;
    } else if (!everyCorner) {
        free(model->texcoords);
        model->texcoords = nullptr;
        model->texcoordcount = 0;
    }
    return mapped;
}

unsigned int viewPrepareModel(TarnModel* model, ViewSources* sources)
{
    float dimensions[3];
    tarnExtents(model, dimensions);
    // A model whose positions are all zero has no size to fit.
    if (maxf(maxf(dimensions[0], dimensions[1]), dimensions[2]) > 0)
        sources->fitScale = tarnFitUnitCube(model);
    tarnFaceNormals(model);
    sources->computedNormals = !normalsCoverEveryCorner(model);
    if (sources->computedNormals)
        tarnVertexNormals(model, sources->crease);
    bool mapped = keepTexCoords(model);
    if (!model->materials)
        return model->colors ? MODEL_SMOOTH | MODEL_COLOR : MODEL_SMOOTH;
    if (mapped && model->texcoords)
        return MODEL_SMOOTH | MODEL_MATERIAL | MODEL_TEXTURE;
    return MODEL_SMOOTH | MODEL_MATERIAL;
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
