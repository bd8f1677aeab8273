// native_read.cpp: the desktop side of the web page's reading benchmark:
// reads each file as the page does (the real-file mode), once to warm up,
// then RUNS times, and prints the fastest in milliseconds (the least
// disturbed by a shared machine).
//
// usage: native_read RUNS MODEL.obj...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tarn/tarn.h"

static void ignore(void*, const char*) {}

static double readMilliseconds(const char* path)
{
    TarnReadOptions options = tarnDefaultReadOptions();
    options.warning = ignore;
    char error[512];
    auto start = std::chrono::steady_clock::now();
    TarnModel* model = tarnReadOBJWithOptions(path, &options, error, sizeof error);
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!model) {
        fprintf(stderr, "native_read: %s\n", error);
        exit(1);
    }
    tarnFreeModel(model);
    return ms;
}

int main(int argc, char** argv)
{
    if (argc < 3 || atoi(argv[1]) < 1) {
        fprintf(stderr, "usage: %s RUNS MODEL.obj...\n", argv[0]);
        return 2;
    }
    int runs = atoi(argv[1]);
    for (int i = 2; i < argc; ++i) {
        readMilliseconds(argv[i]);
        std::vector<double> times;
        for (int run = 0; run < runs; ++run)
            times.push_back(readMilliseconds(argv[i]));
        std::sort(times.begin(), times.end());
        printf("%s %.3f\n", argv[i], times.front());
    }
    return 0;
}
