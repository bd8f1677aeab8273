// fuzz_threads.cpp: both readings (strict and real-file) on several threads,
// cut into tiny chunks (or, for every other input of several pages, chunks
// of a few kilobytes, whose cuts the strict reading looks for on its
// threads), against the same reading on one: the same model, warnings and
// first error for every input.
//
// A model that holds the rewrite marker is the file as counted, then the
// file as rewritten in place during the read (its modification time kept,
// or a second later for inputs of odd size): on threads between the passes,
// on one thread when the strict reading starts its filling pass or the
// real-file reading reads its second block. The reading then fails, or
// gives what one thread reads in the file as counted or as rewritten.
#include "harness.h"

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "../src/internal.h"
#include "checks.h"

namespace {

const char* const rewriteMarker = "\n-- then --\n";

struct Rewriter {
    std::string path, text;
    bool later;
    struct stat before;
    int rewrites;
    bool strict;
    int starts; // one thread: reads from the start of the model
};

void rewrite(Rewriter* r)
{
    if (r->rewrites++)
        return;
    int fd = open(r->path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    fuzz::require(fd >= 0, "can't rewrite the model");
    fuzz::require(write(fd, r->text.data(), r->text.size()) == ssize_t(r->text.size()),
                  "can't rewrite the model");
    struct timespec times[2] = {r->before.st_atim, r->before.st_mtim};
    if (r->later)
        ++times[1].tv_sec;
    fuzz::require(futimens(fd, times) == 0, "can't set the model's time");
    close(fd);
}

// The one report between the passes of a reading on threads.
void rewriteBetweenPasses(void* user, unsigned long long done, unsigned long long total)
{
    if (done < total)
        rewrite(static_cast<Rewriter*>(user));
}

// Before each block that one thread reads.
void rewriteBeforeBlock(void* user, int fd, uint64_t offset)
{
    Rewriter* r = static_cast<Rewriter*>(user);
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_ino != r->before.st_ino || st.st_dev != r->before.st_dev)
        return;
    if (offset == 0 ? r->starts++ == 1 && r->strict : !r->strict)
        rewrite(r);
}

void release(fuzz::Reading& reading)
{
    if (reading.model)
        tarnFreeModel(reading.model);
}

void setChunks(size_t size)
{
    tarn::setReadChunkBytes(size > 16384 && size % 2 ? 4096 + size % 8192 : 1 + size % 61);
}

void readRewritten(const std::string& path, const std::string& counted, const std::string& filled,
                   size_t size)
{
    for (bool strict : {true, false}) {
        fuzz::writeScratch("m.obj", filled);
        fuzz::Reading after = fuzz::readWith(path, 1, strict);
        for (int threads : {1, 4}) {
            fuzz::writeScratch("m.obj", counted);
            fuzz::Reading before = fuzz::readWith(path, 1, strict);
            Rewriter rewriter = {path, filled, size % 2 == 1, {}, 0, strict, 0};
            fuzz::require(stat(path.c_str(), &rewriter.before) == 0, "can't stat the model");
            fuzz::Reading read;
            if (threads == 1) {
                tarn::setReadBlocks(64, rewriteBeforeBlock, &rewriter);
                read = fuzz::readWith(path, 1, strict);
                tarn::setReadBlocks(0, nullptr, nullptr);
            } else {
                setChunks(size);
                read = fuzz::readWith(path, threads, strict, rewriteBetweenPasses, &rewriter);
                tarn::setReadChunkBytes(0);
            }
            std::string mode = std::string(strict ? "strict" : "real-file") +
                               (threads == 1 ? ", one thread: " : ", threads: ");
            if (rewriter.rewrites == 0) {
                std::string difference = fuzz::readingDifference(before, read);
                fuzz::require(difference.empty(),
                              (mode + "the file read otherwise: " + difference).c_str());
            } else if (read.model) {
                std::string old = fuzz::readingDifference(before, read);
                std::string now = fuzz::readingDifference(after, read);
                fuzz::require(
                    old.empty() || now.empty(),
                    (mode + "a changed file read as neither version: " + old + "; " + now).c_str());
            } else {
                fuzz::require(!read.error.empty(), "a failed read without a message");
            }
            release(before);
            release(read);
        }
        release(after);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silenceStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string path;
    if (!fuzz::stageModel(data, size, &path))
        return -1;
    std::string model = fuzz::splitInput(data, size).model;
    size_t marker = model.find(rewriteMarker);
    if (marker != std::string::npos) {
        readRewritten(path, model.substr(0, marker), model.substr(marker + strlen(rewriteMarker)),
                      size);
        return 0;
    }
    for (bool strict : {true, false}) {
        fuzz::Reading one = fuzz::readWith(path, 1, strict);
        setChunks(size);
        fuzz::Reading many = fuzz::readWith(path, 4, strict);
        tarn::setReadChunkBytes(0);
        std::string difference = fuzz::readingDifference(one, many);
        fuzz::require(difference.empty(), ((strict ? "strict: " : "real-file: ") +
                                           std::string("threads read otherwise: ") + difference)
                                              .c_str());
        release(one);
        release(many);
    }
    return 0;
}
