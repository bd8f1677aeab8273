// prepare.cpp: getting a model ready for viewing: fitting, normals and texture coordinates.
#include "prepare.h"

#include "common/groups.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

// The number of corners that name a normal (the reader leaves the index 0
// on faces that carry none).
static size_t cornersWithNormals(const TarnModel* model)
{
    size_t count = 0;
    for (unsigned int t = 0; model->normals && t < model->trianglecount; t++)
        for (int k = 0; k < 3; k++)
            count += model->triangles[t].normalidx[k] != 0;
    return count;
}

// Computes vertex normals for the corners that name none, and keeps the
// file's on the others: the computed ones come first in the new array, the
// file's after them.
static void computeMissingNormals(TarnModel* model, float crease)
{
    float* fileNormals = model->normals;
    unsigned int fileCount = model->normalcount;
    size_t corners = (size_t)model->trianglecount * 3;
    unsigned int* fileIndices = (unsigned int*)malloc(corners * sizeof *fileIndices);
    for (size_t c = 0; c < corners; c++)
        fileIndices[c] = model->triangles[c / 3].normalidx[c % 3];
    model->normals = nullptr;
    model->normalcount = 0;
    if (!tarnVertexNormalsWithOptions(model, crease, nullptr)) { // said on standard error
        // The file's normals alone.
        model->normals = fileNormals;
        model->normalcount = fileCount;
    } else {
        unsigned int computed = model->normalcount;
        size_t size = 3 * ((size_t)computed + fileCount + 1);
        float* normals = (float*)realloc(model->normals, size * sizeof *normals);
        memcpy(normals + 3 * ((size_t)computed + 1), fileNormals + 3,
               3 * fileCount * sizeof(float));
        model->normals = normals;
        model->normalcount = computed + fileCount;
        for (size_t c = 0; c < corners; c++)
            if (fileIndices[c])
                model->triangles[c / 3].normalidx[c % 3] = computed + fileIndices[c];
        free(fileNormals);
    }
    free(fileIndices);
}

static bool namesAnImage(const TarnModel* model, unsigned int m)
{
    if (!model->materials)
        return false;
    const TarnMaterial* material = &model->materials[m];
    for (const TarnTextureMap* map :
         {material->diffusemap, material->opacitymap, material->specularmap, material->emissivemap})
        if (map && map->file)
            return true;
    return false;
}

// Keeps the texture coordinates when they reach every corner, or every
// corner of the triangles whose material names an image, as exporters give
// them only to those; the others then point at the spare entry, set to 0, 0.
// Returns whether a triangle's material names an image.
static bool keepTexCoords(TarnModel* model)
{
    bool everyCorner = true, mappedCorners = true, mapped = false;
    std::vector<unsigned int> materials(model->trianglecount);
    tarnTriangleMaterials(model, materials.data());
    for (unsigned int t = 0; t < model->trianglecount; t++) {
        const TarnTriangle* triangle = &model->triangles[t];
        bool image = namesAnImage(model, materials[t]);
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
    // OpenGL refuses a shininess outside 0 to 128 and keeps the one before.
    for (unsigned int m = 0; model->materials && m < model->materialcount; m++) {
        float* shininess = &model->materials[m].shininess;
        *shininess = *shininess > 128 ? 128 : *shininess >= 0 ? *shininess : 0;
    }
    size_t fromFile = cornersWithNormals(model);
    sources->computedNormals = fromFile < (size_t)model->trianglecount * 3;
    sources->partlyComputed = sources->computedNormals && fromFile > 0;
    if (sources->partlyComputed)
        computeMissingNormals(model, sources->crease);
    else if (sources->computedNormals)
        tarnVertexNormalsWithOptions(model, sources->crease, nullptr);
    bool mapped = keepTexCoords(model);
    if (!model->materials)
        return model->colors ? MODEL_SMOOTH | MODEL_COLOR : MODEL_SMOOTH;
    if (mapped && model->texcoords)
        return MODEL_SMOOTH | MODEL_MATERIAL | MODEL_TEXTURE;
    return MODEL_SMOOTH | MODEL_MATERIAL;
}

// On a recomputation only failures are told: the positions without
// triangles were counted when the model was prepared.
static void printFailure(void*, const char* message)
{
    if (strstr(message, "() failed: "))
        fprintf(stderr, "%s\n", message);
}

void viewRecomputeNormals(TarnModel* model, ViewSources* sources)
{
    TarnProcessOptions options = tarnDefaultProcessOptions();
    options.warning = printFailure;
    tarnVertexNormalsWithOptions(model, sources->crease, &options);
    sources->computedNormals = true;
    sources->partlyComputed = false;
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
    tarn::MaterialOrder byMaterial;
    try {
        byMaterial = tarn::trianglesByMaterial(model);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    TarnGroup* groups = (TarnGroup*)calloc(count, sizeof *groups);
    if (!groups)
        return nullptr;
    for (unsigned int m = 0; m < count; m++) {
        unsigned int first = byMaterial.first[m];
        groups[m].material = m;
        groups[m].trianglecount = byMaterial.first[m + 1] - first;
        groups[m].triangleidx =
            (unsigned int*)malloc(sizeof(unsigned int) * ((size_t)groups[m].trianglecount + 1));
        if (!groups[m].triangleidx) {
            viewFreeMaterialGroups(groups, m);
            return nullptr;
        }
        memcpy(groups[m].triangleidx, byMaterial.order.data() + first,
               sizeof(unsigned int) * groups[m].trianglecount);
    }
    return groups;
}

void viewFreeMaterialGroups(TarnGroup* groups, unsigned int count)
{
    for (unsigned int m = 0; groups && m < count; m++)
        free(groups[m].triangleidx);
    free(groups);
}
