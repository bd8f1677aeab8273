// main.cpp: reads a model through an installed tarn, fits it, lists its groups, links drawing
// (unless TARN_CONSUMER_NO_GL).
#include <cstdio>
#include <memory>

#include <tarn/tarn.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer FILE.obj\n");
        return 2;
    }
    char error[256];
    std::unique_ptr<TarnModel, void (*)(TarnModel*)> model(
        tarnTryReadOBJ(argv[1], error, sizeof error), tarnFreeModel);
    if (!model) {
        std::fprintf(stderr, "%s\n", error);
        return 1;
    }
    for (const TarnGroup* group = model->groups; group; group = group->next)
        std::printf("%s: %u triangles\n", group->name, group->trianglecount);
    float extents[3];
    tarnFitUnitCube(model.get());
    tarnExtents(model.get(), extents);
    std::printf("fitted: %g %g %g\n", extents[0], extents[1], extents[2]);
#ifdef TARN_CONSUMER_NO_GL
    return 0;
#else
    // Drawing needs a GL context; linking tarn::gl is what counts here.
    void (*volatile draw)(TarnModel*, unsigned int) = tarnDraw;
    return draw ? 0 : 1;
#endif
}
