// read_faults.h: a read run with each of its allocations failing in turn, for
// the tests of the readers under faults.h.
#pragma once

#include <functional>
#include <string>

#include "faults.h"
#include "support.h"

struct ReadFailures {
    long calls = 0;    // the reads run
    long failures = 0; // those that gave null
};

// Runs read(error, errorsize) with each allocation failing in turn (see
// faults::everyAllocationFailing). A read that gives a model is checked by
// same and freed; one that gives null is checked by failed, with its message.
// Each read must release every block it took.
inline ReadFailures
everyAllocationOfAReadFailing(const std::function<TarnModel*(char*, size_t)>& read,
                              const std::function<void(const TarnModel*)>& same,
                              const std::function<void(const std::string&)>& failed)
{
    ReadFailures result;
    TarnModel* model = nullptr;
    char error[512];
    long before = 0, attempt = 0;
    result.calls = faults::everyAllocationFailing(
        [&] {
            before = faults::liveBlocks();
            error[0] = '\0';
            model = read(error, sizeof error);
        },
        [&] {
            if (model) {
                same(model);
                tarnFreeModel(model);
            } else {
                ++result.failures;
                failed(error);
            }
            EXPECT_EQ(faults::liveBlocks(), before)
                << "a block was not released: allocation " << attempt << ", " << error;
            ++attempt;
        });
    return result;
}
