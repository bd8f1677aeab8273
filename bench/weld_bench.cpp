// weld_bench.cpp: time to weld positions with tarnMergeVectors, beside a scan of the kept vectors.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tarn/tarn.h"
#include "weld_scan.h"

namespace {

const float epsilon = 1e-4f;

// A triangle soup, as unindexed formats give it: a wavy sheet of a grid of
// points cut into triangles, each triangle with three copies of its corners,
// jittered well within epsilon. Every point recurs about six times.
std::vector<float> soup(size_t count)
{
    size_t side = size_t(std::sqrt(double(count) / 6)) + 2;
    std::mt19937 random(1);
    std::uniform_real_distribution<float> jitter(-epsilon / 8, epsilon / 8);
    auto corner = [&](size_t i, size_t j, std::vector<float>& out) {
        float x = float(i) / float(side), y = float(j) / float(side);
        out.insert(out.end(), {x + jitter(random), y + jitter(random),
                               0.1f * std::sin(6 * x) * std::cos(6 * y) + jitter(random)});
    };
    std::vector<float> points = {0, 0, 0};
    for (size_t i = 0; i + 1 < side && points.size() < 3 * (count + 1); ++i)
        for (size_t j = 0; j + 1 < side && points.size() < 3 * (count + 1); ++j) {
            corner(i, j, points), corner(i + 1, j, points), corner(i + 1, j + 1, points);
            corner(i, j, points), corner(i + 1, j + 1, points), corner(i, j + 1, points);
        }
    points.resize(3 * (count + 1));
    return points;
}

// Scattered points of which hardly any merge: the scan's worst case.
std::vector<float> scattered(size_t count)
{
    std::mt19937 random(2);
    std::uniform_real_distribution<float> unit(-1, 1);
    std::vector<float> points(3 * (count + 1));
    for (size_t e = 3; e < points.size(); ++e)
        points[e] = unit(random);
    return points;
}

void weld(benchmark::State& state, float* (*merge)(float*, unsigned int*, float),
          std::vector<float> (*make)(size_t))
{
    const std::vector<float> input = make(size_t(state.range(0)));
    std::vector<float> points;
    unsigned int kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        points = input;
        kept = unsigned(input.size() / 3 - 1);
        state.ResumeTiming();
        float* result = merge(points.data(), &kept, epsilon);
        benchmark::DoNotOptimize(result);
        free(result);
    }
    state.counters["kept"] = kept;
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

// Prints, after the usual table, the ratios that matter from the medians of
// this run: the growth from 100,000 to 1,000,000 positions, and how much
// faster than the scan tarn is at 1,000,000, the scan's time there
// extrapolated from 100,000 both quadratically and by its growth from 10,000.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // Each repetition, or only the median when just the aggregates are reported.
        for (const Run& run : runs)
            if (!run.error_occurred &&
                (run.run_type == Run::RT_Iteration || run.aggregate_name == "median"))
                times[run.run_name.function_name][run.run_name.args].push_back(
                    run.GetAdjustedRealTime());
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const char* input : {"soup", "scattered"}) {
            double tarn100k = median("weld/tarn_" + std::string(input), "100000");
            double tarn1m = median("weld/tarn_" + std::string(input), "1000000");
            double scan10k = median("weld/scan_" + std::string(input), "10000");
            double scan100k = median("weld/scan_" + std::string(input), "100000");
            if (tarn100k > 0 && tarn1m > 0)
                printf("%-9s tarn 1,000,000 / 100,000: %.2f\n", input, tarn1m / tarn100k);
            if (tarn1m > 0 && scan100k > 0)
                printf("%-9s scan at 1,000,000 over tarn: %.0f (quadratic)", input,
                       100 * scan100k / tarn1m);
            if (tarn1m > 0 && scan100k > 0 && scan10k > 0)
                printf(", %.0f (growth from 10,000)", scan100k * scan100k / scan10k / tarn1m);
            if (tarn1m > 0 && scan100k > 0)
                printf("\n");
        }
    }

  private:
    double median(const std::string& name, const std::string& args)
    {
        std::vector<double>& all = times[name][args];
        if (all.empty())
            return 0;
        std::sort(all.begin(), all.end());
        size_t n = all.size();
        return n % 2 ? all[n / 2] : (all[n / 2 - 1] + all[n / 2]) / 2;
    }

    std::map<std::string, std::map<std::string, std::vector<double>>> times;
};

} // namespace

BENCHMARK_CAPTURE(weld, tarn_soup, tarnMergeVectors, soup)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(weld, scan_soup, scanMergeVectors, soup)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(weld, tarn_scattered, tarnMergeVectors, scattered)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(weld, scan_scattered, scanMergeVectors, scattered)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
