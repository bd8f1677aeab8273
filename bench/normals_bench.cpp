// normals_bench.cpp: tarnFaceNormals plus tarnVertexNormals on a million triangles, beside reading the same model.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "tarn/tarn.h"

namespace {

const unsigned rows = 500, columns = 1000; // quads, each two triangles

// A rippled sheet of quads written as an OBJ file, so that the model is
// exactly what the reader makes of such a file.
std::string writeSheet()
{
    const char* tmp = getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarn-normals-XXXXXX";
    int fd = mkstemp(&path[0]);
    FILE* out = fdopen(fd, "w");
    for (unsigned r = 0; r <= rows; ++r)
        for (unsigned c = 0; c <= columns; ++c) {
            double x = c * 0.01, y = r * 0.01;
            fprintf(out, "v %.6f %.6f %.6f\n", x, y, 0.2 * std::sin(7 * x) * std::cos(5 * y));
        }
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned c = 0; c < columns; ++c) {
            unsigned a = 1 + r * (columns + 1) + c;
            fprintf(out, "f %u %u %u %u\n", a, a + 1, a + columns + 2, a + columns + 1);
        }
    fclose(out);
    return path;
}

const std::string& sheet()
{
    static const std::string path = writeSheet();
    return path;
}

void BM_ReadOBJ(benchmark::State& state)
{
    for (auto _ : state) {
        TarnModel* model = tarnReadOBJ(sheet().c_str());
        state.PauseTiming();
        state.counters["triangles"] = model->trianglecount;
        tarnFreeModel(model);
        state.ResumeTiming();
    }
}

void BM_FaceAndVertexNormals(benchmark::State& state)
{
    TarnModel* model = tarnReadOBJ(sheet().c_str());
    for (auto _ : state) {
        tarnFaceNormals(model);
        tarnVertexNormals(model, 90.0f);
        benchmark::DoNotOptimize(model->normals);
    }
    state.counters["triangles"] = model->trianglecount;
    state.SetItemsProcessed(int64_t(state.iterations()) * model->trianglecount);
    tarnFreeModel(model);
}

BENCHMARK(BM_ReadOBJ)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FaceAndVertexNormals)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return unlink(sheet().c_str()) == 0 ? 0 : 1;
}
