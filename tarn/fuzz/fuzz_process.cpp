// fuzz_process.cpp: fuzzes every processing operation and the writer on models read.
//
// The input's first two bytes choose the writing mode, the crease angle, the
// welding distance and the order of the operations; the rest is a model
// file, laid out as the OBJ target's input. The model is read, run through
// every operation, written and read back, and what was written must come
// back as it was.
#include "harness.h"

#include "checks.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silenceStdout();
    return 0;
}

namespace {

// The file the model is written to: a name with a blank can never be the
// library's name, which is one word of the model file.
const char* const writtenName = "written model.obj";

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
    std::string fault = fuzz::readBackFault(model, written, mode);
    fuzz::require(fault.empty(), fault.c_str());

    if (model->materials)
        tarnWriteMTL(model, written.c_str(), "written.mtl");
    tarnFreeModel(model);
    return 0;
}
