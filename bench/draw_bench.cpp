// draw_bench.cpp: tarnDraw beside the replay of its tarnMakeList display list, a million triangles
// in a real context.
//
// Needs an X display (run it under scripts/xserver.sh); each timing ends with glFinish,
// so that it holds the drawing as well as the issuing of the calls.
#include <benchmark/benchmark.h>

#include <GL/glut.h>
#include <unistd.h>

#include "sheet.h"
#include "tarn/tarn.h"

namespace {

const unsigned int mode = MODEL_SMOOTH;

TarnModel* model = nullptr;

void BM_Draw(benchmark::State& state)
{
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        tarnDraw(model, mode);
        glFinish();
    }
    state.counters["triangles"] = model->trianglecount;
}

void BM_MakeList(benchmark::State& state)
{
    for (auto _ : state) {
        unsigned int list = tarnMakeList(model, mode);
        glFinish();
        state.PauseTiming();
        glDeleteLists(list, 1);
        state.ResumeTiming();
    }
}

void BM_CallList(benchmark::State& state)
{
    unsigned int list = tarnMakeList(model, mode);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        glCallList(list);
        glFinish();
    }
    glDeleteLists(list, 1);
    state.counters["triangles"] = model->trianglecount;
}

BENCHMARK(BM_Draw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MakeList)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CallList)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    glutInit(&argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGB);
    glutInitWindowSize(500, 500);
    glutCreateWindow("draw_bench");
    glMatrixMode(GL_PROJECTION);
    glOrtho(-0.5, 10.5, -3, 8, -2, 2); // the whole sheet in view
    glMatrixMode(GL_MODELVIEW);

    model = tarnReadOBJ(sheetPath().c_str());
    tarnFaceNormals(model);
    tarnVertexNormals(model, 90.0f);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tarnFreeModel(model);
    return unlink(sheetPath().c_str()) == 0 ? 0 : 1;
}
