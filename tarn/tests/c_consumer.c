/* A C99 program that uses the library through its public header. */
#include <stdio.h>
#include <tarn/tarn.h>

int main(int argc, char** argv)
{
    char error[256];
    TarnModel* model;
    float v[3] = {3, 0, 4};

    if (argc != 2)
        return 2;
    model = tarnTryReadOBJ(argv[1], error, sizeof error);
    if (!model) {
        fprintf(stderr, "%s\n", error);
        return 1;
    }
    vecNormalize(v);
    /* The start values of the material's sub-records. */
    if (model->materials[0].optics.illum != 2 || model->materials[0].optics.opacity != 1.0f ||
        model->materials[0].pbr.roughness != 0.0f) {
        fprintf(stderr, "material 0 lacks its start values\n");
        tarnFreeModel(model);
        return 1;
    }
    printf("%u vertices, %u triangles, %u groups\n", model->vertexcount, model->trianglecount,
           model->groupcount);
    tarnFreeModel(model);
    return v[0] > 0.59f && v[0] < 0.61f ? 0 : 1;
}
