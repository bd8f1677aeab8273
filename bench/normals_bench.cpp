// normals_bench.cpp: tarnFaceNormals plus tarnVertexNormals on a million triangles, beside reading
// the same model.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include "sheet.h"
#include "tarn/tarn.h"

namespace {

void BM_ReadOBJ(benchmark::State& state)
{
    for (auto _ : state) {
        TarnModel* model = tarnReadOBJ(sheetPath().c_str());
        // Freeing is left out of the timing, but has to happen in every pass or the models would
        // pile up. The counter is set here because the model is gone after the loop.
        state.PauseTiming();
        state.counters["triangles"] = model->trianglecount;
        tarnFreeModel(model);
        state.ResumeTiming();
    }
}

void BM_FaceAndVertexNormals(benchmark::State& state)
{
    // Read once, outside the timed loop; later passes recompute normals on the same model.
    TarnModel* model = tarnReadOBJ(sheetPath().c_str());
    for (auto _ : state) {
        tarnFaceNormals(model);
        tarnVertexNormals(model, 90.0f);
        benchmark::DoNotOptimize(model->normals);
    }
    state.counters["triangles"] = model->trianglecount;
    // Triangles count as items; the 64-bit product matters, since a million per pass exceeds 32
    // bits after about 4295 passes.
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
    return unlink(sheetPath().c_str()) == 0 ? 0 : 1;
}
