/* count.c: a C program that reads a model through an installed tarn. */
#include <stdio.h>
#include <tarn/tarn.h>

int main(int argc, char** argv)
{
    char error[256];
    TarnModel* model = tarnTryReadOBJ(argc > 1 ? argv[1] : "model.obj", error, sizeof error);
    if (!model) {
        fprintf(stderr, "%s\n", error);
        return 1;
    }
    printf("%u positions, %u triangles\n", model->vertexcount, model->trianglecount);
    tarnFreeModel(model);
    return 0;
}
