// options.cpp: reading OBJ files with options, from files or from memory, in
// either dialect.
#include <cstring>
#include <new>

#include "../internal.h"
#include "../require.h"
#include "warnings.h"

using namespace tarn;

// Both public reads, from a path or from the caller's memory, meet in readWithOptions, which fills
// in default options when none are given and runs the strict or the real-file reader. It lends its
// state to the readers through shared pointers (readProgress, librarySource, strictWarnings), set
// before the read and reset after it. Warnings gather in a local object meanwhile and are
// delivered at the end, whether or not the read gave a model.
TarnReadOptions tarnDefaultReadOptions(void)
{
    TarnReadOptions options;
    memset(&options, 0, sizeof options);
    options.threads = defaultThreads();
    return options;
}

namespace {

// A read with options of the file at path, or of memory named path.
TarnModel* readWithOptions(const char* path, const Input* memory, const TarnReadOptions* options,
                           char* error, size_t errorsize)
{
    TarnReadOptions defaults = tarnDefaultReadOptions();
    if (!options)
        options = &defaults;
    Warnings warnings;
    Progress progress = {
        options->progress, options->progressuser, options->strict ? 2 : 1, 0, 0, 0, 0};
    readProgress = options->progress ? &progress : nullptr;
    // A read from memory sets librarySource even when options->library is null. libraryBytes then
    // returns false, so a library counts as one that can't be opened and is not looked for on
    // disk.
    LibrarySource libraries = {options->library, options->libraryuser};
    const LibrarySource* outerLibraries = librarySource;
    librarySource = memory ? &libraries : nullptr;
    TarnModel* model;
    if (options->failureline)
        *options->failureline = 0;
    if (options->strict) {
        strictWarnings = &warnings;
        model = memory ? tryReadOBJ(path, memory->bytes, size_t(memory->size), options->threads,
                                    error, errorsize, options->failureline)
                       : tryReadOBJ(path, options->threads, error, errorsize, options->failureline);
        strictWarnings = nullptr;
    } else {
        Failure failure = {};
        model = readRealOBJ(path, memory, options->threads, &warnings, &failure);
        if (!model)
            handOver(&failure, error, errorsize);
    }
    // Reset before the callbacks below run, so that a read started from one of them does not pick
    // up this read's libraries or progress, which live on this stack frame.
    librarySource = outerLibraries;
    readProgress = nullptr;
    if (model && options->progress)
        progressDone(&progress);
    try {
        warnings.deliver(options);
    } catch (const std::bad_alloc&) {
        // The model is read; only its warnings are lost.
    }
    return model;
}

} // namespace

TarnModel* tarnReadOBJWithOptions(const char* path, const TarnReadOptions* options, char* error,
                                  size_t errorsize)
{
    TARN_REQUIRE(path);
    return readWithOptions(path, nullptr, options, error, errorsize);
}

TarnModel* tarnReadOBJFromMemory(const char* data, size_t size, const char* name,
                                 const TarnReadOptions* options, char* error, size_t errorsize)
{
    TARN_REQUIRE(name);
    TARN_REQUIRE(data || size == 0);
    static const char empty[1] = "";
    // Null data passes the check above only with size 0, and Input still gets a pointer to a real
    // byte.
    Input memory(data ? data : empty, size);
    return readWithOptions(name, &memory, options, error, errorsize);
}
