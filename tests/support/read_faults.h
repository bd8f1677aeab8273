// read_faults.h: a read run under each fault of faults.h in turn, for the
// tests of the readers.
#pragma once

#include <functional>
#include <string>

#include "faults.h"
#include "support.h"

struct ReadFailures {
    long calls = 0;    // the reads run
    long failures = 0; // those that gave null
};

// Reads with read(error, errorsize).
using ReadCall = std::function<TarnModel*(char*, size_t)>;
// Checks a model that a read gave.
using ReadModelCheck = std::function<void(const TarnModel*)>;
// Checks the message of a read that gave null.
using ReadErrorCheck = std::function<void(const std::string&)>;

// Runs read under run (faults::everyAllocationFailing or one of its
// kind). A read that gives a model is checked by same and freed; one that
// gives null is checked by failed, with its message. Each read must release
// every block it took.
inline ReadFailures everyFaultOfARead(
    const std::function<long(const std::function<void()>&, const std::function<void()>&)>& run,
    const ReadCall& read, const ReadModelCheck& same, const ReadErrorCheck& failed)
{
    ReadFailures result;
    TarnModel* model = nullptr;
    char error[512];
    long before = 0, attempt = 0;
    result.calls = run(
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
                << "a block was not released: fault " << attempt << ", " << error;
            ++attempt;
        });
    return result;
}

// Each allocation of the read fails in turn.
inline ReadFailures everyAllocationOfAReadFailing(const ReadCall& read, const ReadModelCheck& same,
                                                  const ReadErrorCheck& failed)
{
    return everyFaultOfARead(faults::everyAllocationFailing, read, same, failed);
}

// The read's input fails after each byte in turn.
inline ReadFailures everyByteOfAReadFailing(const ReadCall& read, const ReadModelCheck& same,
                                            const ReadErrorCheck& failed)
{
    return everyFaultOfARead(
        [](const std::function<void()>& call, const std::function<void()>& check) {
            return faults::everyReadFailing(call, check);
        },
        read, same, failed);
}

// Each fread call of the read fails in turn.
inline ReadFailures everyFreadOfAReadFailing(const ReadCall& read, const ReadModelCheck& same,
                                             const ReadErrorCheck& failed)
{
    return everyFaultOfARead(faults::everyReadCallFailing, read, same, failed);
}
