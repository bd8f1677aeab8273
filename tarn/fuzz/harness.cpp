// harness.cpp: the scratch directory, input layout and model checks of the fuzz targets.
#include "harness.h"

#include "checks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fuzz {

// Turns fuzzer bytes into files and judges the results. stageModel splits an input at the marker,
// refuses model text containing "../", then empties the scratch directory and writes the parts
// there. scratchDir creates that directory on first use and registers its removal at exit. Failed
// checks end in require, which reports and aborts.
const char* const libraryMarker = "\n-- m.mtl --\n";
const char* const libraryName = "m.mtl";

// Splits at the first marker, whose own newlines belong to neither part: "g a\n-- m.mtl --\nnewmtl
// b" gives the model "g a" and the library "newmtl b".
Input splitInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t at = text.find(libraryMarker);
    if (at == std::string::npos)
        return Input{text, std::string(), false};
    return Input{text.substr(0, at), text.substr(at + strlen(libraryMarker)), true};
}

bool stageModel(const uint8_t* data, size_t size, std::string* path)
{
    Input input = splitInput(data, size);
    if (escapesScratch(input.model))
        return false;
    // Without this, a model with no library of its own could read the m.mtl of an earlier input.
    clearScratch();
    *path = writeScratch("m.obj", input.model);
    // Tests the flag rather than the text, so a marker with nothing after it still produces an
    // empty library file.
    if (input.hasLibrary)
        writeScratch(libraryName, input.library);
    return true;
}

static void removeScratch();

const std::string& scratchDir()
{
    static std::string path;
    if (path.empty()) {
        // In memory where there is such a file system: the writer syncs
        // every file it writes, which on a disk costs more than the rest.
        const char* base = getenv("TMPDIR");
        if (!base || !*base)
            base = access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/tarn-fuzz-XXXXXX";
        // mkdtemp replaces the X's in place, hence the writable buffer.
        if (!mkdtemp(pattern.data())) {
            perror("mkdtemp");
            abort();
        }
        path = pattern;
        // Registered after the static path is constructed, so the handler runs before that string
        // is destroyed.
        atexit(removeScratch);
    }
    return path;
}

static void removeScratch()
{
    // The error_code overload keeps a failed removal from throwing during exit.
    std::error_code ignored;
    std::filesystem::remove_all(scratchDir(), ignored);
}

void clearScratch()
{
    for (const auto& entry : std::filesystem::directory_iterator(scratchDir()))
        std::filesystem::remove_all(entry.path());
}

std::string writeScratch(const std::string& name, const std::string& text)
{
    std::string path = scratchDir() + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(text.data(), std::streamsize(text.size()));
    // Closing flushes the buffer, so a late write error shows in the stream state tested next.
    out.close();
    require(bool(out), "could not write a scratch file");
    return path;
}

bool escapesScratch(const std::string& text)
{
    return text.find("../") != std::string::npos;
}

void silenceStdout()
{
    fflush(stdout);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 1);
        close(null);
    }
}

// Prints on the sanitizers' report stream, which stays open when libFuzzer
// closes the target's standard error (-close_fd_mask).
extern "C" void __sanitizer_report_error_summary(const char* summary) __attribute__((weak));

void require(bool condition, const char* message)
{
    if (!condition) {
        std::string line = std::string("fuzz check failed: ") + message;
        // The symbol is weak: its address is null when no sanitizer runtime is linked.
        if (__sanitizer_report_error_summary)
            __sanitizer_report_error_summary(line.c_str());
        else
            fprintf(stderr, "%s\n", line.c_str());
        abort();
    }
}

void checkModel(const TarnModel* model, bool read)
{
    const char* fault = modelFault(model, read);
    if (fault)
        require(false, fault);
}

} // namespace fuzz
