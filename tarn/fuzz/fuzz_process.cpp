// fuzz_process.cpp: fuzzes every processing operation and the writer on models read.
//
// The input's first two bytes choose the writing mode, the crease angle, the
// welding distance and the order of the operations; the rest is a model
// file, laid out as the OBJ target's input. The model is read, run through
// every operation, written and read back, and what was written must come
// back as it was.
#include "harness.h"

#include "checks.h"

#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silenceStdout();
    return 0;
}

namespace {

// The file the model is written to: a name with a blank can never be the
// library's name, which is one word of the model file.
const char* const writtenName = "written model.obj";

void requireSameFloats(const float* a, const float* b, unsigned int count, int width,
                       const char* message)
{
    for (size_t i = width; i < size_t(width) * (size_t(count) + 1); ++i)
        fuzz::require(fuzz::sameWrittenFloat(a[i], b[i]), message);
}

// What the writer must have kept: positions, the normals and texture
// coordinates that mode wrote, every group with its triangles in order, and
// the material table when it wrote the library.
void requireWrittenBack(const TarnModel* model, const TarnModel* back, unsigned int mode)
{
    fuzz::require(back->vertexcount == model->vertexcount, "written positions lost");
    requireSameFloats(model->vertices, back->vertices, model->vertexcount, 3,
                      "a position changed in writing");
    const float* normals = nullptr;
    unsigned int normalcount = 0;
    if ((mode & MODEL_SMOOTH) && model->normals) {
        normals = model->normals;
        normalcount = model->normalcount;
    } else if ((mode & MODEL_FLAT) && model->facetnorms) {
        normals = model->facetnorms;
        normalcount = model->facetnormcount;
    }
    fuzz::require(back->normalcount == normalcount, "written normals lost");
    if (normals)
        requireSameFloats(normals, back->normals, normalcount, 3, "a normal changed in writing");
    unsigned int texcoordcount =
        (mode & MODEL_TEXTURE) && model->texcoords ? model->texcoordcount : 0;
    fuzz::require(back->texcoordcount == texcoordcount, "written texture coordinates lost");
    if (texcoordcount)
        requireSameFloats(model->texcoords, back->texcoords, texcoordcount, 2,
                          "a texture coordinate changed in writing");

    fuzz::require(back->trianglecount == model->trianglecount, "written triangles lost");
    fuzz::require(back->groupcount == model->groupcount, "written groups lost");
    for (const TarnGroup* group = model->groups; group; group = group->next) {
        const TarnGroup* found = tarnLookupGroup(const_cast<TarnModel*>(back), group->name);
        fuzz::require(found != nullptr, "a written group is missing");
        fuzz::require(found->trianglecount == group->trianglecount,
                      "a written group lost triangles");
        for (unsigned int i = 0; i < group->trianglecount; ++i) {
            const TarnTriangle* a = &model->triangles[group->triangleidx[i]];
            const TarnTriangle* b = &back->triangles[found->triangleidx[i]];
            fuzz::require(memcmp(a->vertexidx, b->vertexidx, sizeof a->vertexidx) == 0,
                          "a written triangle changed its corners");
        }
    }
    bool library = (mode & MODEL_MATERIAL) && model->materials && model->mtllib;
    if (library) {
        // The reader puts its own "default" before the written table; the
        // writer leaves out a "default" that holds the reader's values.
        const TarnMaterial* first = &model->materials[0];
        const bool builtIn =
            strcmp(first->name, "default") == 0 && first->ambient[0] == 0.2f &&
            first->ambient[1] == 0.2f && first->ambient[2] == 0.2f && first->diffuse[0] == 0.8f &&
            first->diffuse[1] == 0.8f && first->diffuse[2] == 0.8f && first->specular[0] == 0.0f &&
            first->specular[1] == 0.0f && first->specular[2] == 0.0f && first->shininess == 65.0f;
        const unsigned int offset = builtIn ? 0 : 1;
        fuzz::require(back->materialcount == model->materialcount + offset,
                      "written materials lost");
        for (unsigned int i = 0; i < model->materialcount; ++i) {
            const TarnMaterial* a = &model->materials[i];
            const TarnMaterial* b = &back->materials[i + offset];
            fuzz::require(strcmp(a->name, b->name) == 0, "a written material changed its name");
            for (int k = 0; k < 3; ++k)
                fuzz::require(fuzz::sameWrittenFloat(a->diffuse[k], b->diffuse[k]) &&
                                  fuzz::sameWrittenFloat(a->ambient[k], b->ambient[k]) &&
                                  fuzz::sameWrittenFloat(a->specular[k], b->specular[k]),
                              "a written material changed its colours");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return -1;
    const uint8_t control = data[0], shape = data[1];
    std::string path;
    if (!fuzz::stageModel(data + 2, size - 2, &path))
        return -1;

    char error[256];
    TarnModel* model = tarnTryReadOBJ(path.c_str(), error, sizeof error);
    if (!model)
        return 0;

    const unsigned int mode =
        control & (MODEL_FLAT | MODEL_SMOOTH | MODEL_TEXTURE | MODEL_COLOR | MODEL_MATERIAL);
    const float angle = float(control >> 5) * 30.0f; // 0 to 210 degrees
    const float epsilons[4] = {0.0f, 1e-6f, 0.01f, 1.0f};
    const float epsilon = epsilons[shape & 3];
    const bool weldFirst = shape & 4;
    const bool sphereMap = shape & 8;

    fuzz::checkModel(model, true);
    float dimensions[3];
    tarnExtents(model, dimensions);
    if (weldFirst)
        tarnMergeVertices(model, epsilon);
    tarnFitUnitCube(model);
    tarnScaleBy(model, (shape & 16) ? -2.5f : 0.5f);
    const float offset[3] = {1.0f, -2.0f, 0.25f};
    tarnTranslateBy(model, offset);
    tarnFlipWinding(model);
    fuzz::checkModel(model, false);
    tarnFaceNormals(model);
    tarnVertexNormals(model, angle);
    fuzz::checkModel(model, false);
    if (sphereMap && model->normals)
        tarnSphereTexCoords(model);
    else
        tarnPlanarTexCoords(model);
    if (!weldFirst)
        tarnMergeVertices(model, epsilon);
    fuzz::checkModel(model, false);
    tarnExtents(model, dimensions);

    std::string written = fuzz::scratchDir() + "/" + writtenName;
    tarnWriteOBJ(model, written.c_str(), mode);
    TarnModel* back = tarnTryReadOBJ(written.c_str(), error, sizeof error);
    fuzz::require(back != nullptr, "a written model does not read back");
    fuzz::checkModel(back, true);
    requireWrittenBack(model, back, mode);
    tarnFreeModel(back);

    if (model->materials)
        tarnWriteMTL(model, written.c_str(), "written.mtl");
    tarnFreeModel(model);
    return 0;
}
