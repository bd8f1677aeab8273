// weld_scan.h: welding by a scan of the kept vectors, the reference for the tests and benchmarks.
#pragma once

#include <cstdlib>
#include <cstring>

#include "tarn/tarn.h"

// Searches the kept vectors from the first for every input vector, as
// tarnMergeVectors must appear to: same result, time quadratic in the worst case.
inline float* scanMergeVectors(float* points, unsigned int* pointcount, float epsilon)
{
    unsigned int count = *pointcount;
    float* kept = static_cast<float*>(malloc(3 * (size_t(count) + 1) * sizeof(float)));
    memcpy(kept, points, 3 * (size_t(count) + 1) * sizeof(float));
    unsigned int keptcount = 0;
    for (unsigned int i = 1; i <= count; ++i) {
        unsigned int index = 0;
        for (unsigned int j = 1; j <= keptcount && index == 0; ++j)
            if (vecNearEqual(points + 3 * size_t(i), kept + 3 * size_t(j), epsilon))
                index = j;
        if (index == 0) {
            index = ++keptcount;
            memcpy(kept + 3 * size_t(index), points + 3 * size_t(i), 3 * sizeof(float));
        }
        points[3 * size_t(i)] = float(index);
    }
    *pointcount = keptcount;
    return kept;
}
