// Writing while memory runs out, through a malloc that fails at a chosen call.
#include "support.h"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <regex>
#include <sys/wait.h>

// The C library's allocator under its second name; calling malloc from the replacement below would
// recurse.
extern "C" void* __libc_malloc(size_t size);

namespace {

// Calls to malloc before the one that fails; 0 for none.
std::atomic<long> callsBeforeFailure{0};

} // namespace

// Replaces malloc for the whole test program. A countdown of n lets n - 1 calls through and fails
// the n-th; it then rests at 0, so later calls succeed again. Calls to calloc and realloc aren't
// counted here.
extern "C" void* malloc(size_t size)
{
    long left = callsBeforeFailure.load(std::memory_order_relaxed);
    if (left > 0) {
        callsBeforeFailure.store(left - 1, std::memory_order_relaxed);
        if (left == 1) {
            // The messages the tests expect name this error.
            errno = ENOMEM;
            return nullptr;
        }
    }
    return __libc_malloc(size);
}

namespace {

// Hidden files are listed too, so a leftover temporary file can't go unnoticed. The names are
// sorted because readdir promises no order; a directory that can't be opened gives an empty list.
std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (const dirent* entry = d ? readdir(d) : nullptr)
        if (entry->d_name[0] != '.' || (strcmp(entry->d_name, ".") && strcmp(entry->d_name, "..")))
            names.push_back(entry->d_name);
    if (d)
        closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

struct Outcome {
    int status;         // exit status, or -1 when the child did not exit
    bool failed;        // whether the chosen call was reached
    std::string stderr; // what the child printed there
};

// Writes the model in a child whose malloc fails at the call-th call.
Outcome writeFailingAt(TarnModel* model, const std::string& path, long call, bool options = false)
{
    int out[2];
    if (pipe(out) != 0)
        return {-1, false, ""};
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    fflush(nullptr);
    // The child works on its own copy of the model and the countdown, so a failed write that ends
    // the process leaves the test running.
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 2);
        close(out[0]);
        // Set last, so that only allocations of the write itself are counted.
        callsBeforeFailure = call;
        if (!options) {
            tarnWriteOBJ(model, path.c_str(), MODEL_SMOOTH | MODEL_MATERIAL);
        } else {
            TarnWriteOptions writing = tarnDefaultWriteOptions();
            writing.shortestfloats = writing.exact = 1;
            char error[256];
            if (!tarnWriteOBJWithOptions(model, path.c_str(), MODEL_SMOOTH | MODEL_MATERIAL,
                                         &writing, error, sizeof error)) {
                // This call reports failure by its result, so the child turns it into the message
                // and exit status that the parent looks for.
                fprintf(stderr, "%s\n", error);
                _exit(1);
            }
        }
        // The countdown is still above 0 when the write needed fewer allocations than the chosen
        // number; 10 tells the parent so.
        _exit(callsBeforeFailure == 0 ? 0 : 10);
    }
    // While the parent held this end open, the read loop would never see the end of the output.
    close(out[1]);
    // A child killed by a signal keeps these values, and its status of -1 then fails the tests.
    Outcome outcome = {-1, true, ""};
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        outcome.stderr.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    // Waiting comes after reading, as a child blocked on a full pipe would never exit.
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) {
        outcome.status = WEXITSTATUS(status) == 10 ? 0 : WEXITSTATUS(status);
        outcome.failed = WEXITSTATUS(status) != 10;
    }
    return outcome;
}

} // namespace

// Fails the first allocation, then the second, and so on, until a write finishes before its turn
// comes. Each round must leave either both new files complete or both old ones untouched.
TEST(WriteOBJ, EveryAllocationThatFailsIsAFailedWrite)
{
    TempDir dir;
    char error[256] = "";
    ModelPtr cube(tarnTryReadOBJ(TARN_FIXTURES "/cube.obj", error, sizeof error));
    ASSERT_TRUE(cube) << error;
    // Written with no failure set, to learn what complete files hold.
    tarnWriteOBJ(cube.get(), dir.file("reference.obj").c_str(), MODEL_SMOOTH | MODEL_MATERIAL);
    const std::string model = readText(dir.file("reference.obj"));
    const std::string library = readText(dir.file("cube.mtl"));
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0700), 0);
    const std::string old = dir.write("out/copy.obj", "old model\n");
    const std::string oldLibrary = dir.write("out/cube.mtl", "old library\n");
    const std::regex message("tarnWrite(OBJ|MTL)\\(\\) failed: can't write file \"[^\"]*\": "
                             "Cannot allocate memory\\.\n");

    long call = 1;
    for (;; ++call) {
        SCOPED_TRACE("allocation " + std::to_string(call) + " fails");
        Outcome outcome = writeFailingAt(cube.get(), old, call);
        if (!outcome.failed) {
            EXPECT_EQ(outcome.status, 0);
            break;
        }
        if (outcome.status == 0) {
            // The writer did without that block.
            EXPECT_EQ(outcome.stderr, "");
            EXPECT_EQ(readText(old), model);
            EXPECT_EQ(readText(oldLibrary), library);
            // Puts the old files back, so the next round can again tell untouched from rewritten.
            dir.write("out/copy.obj", "old model\n");
            dir.write("out/cube.mtl", "old library\n");
        } else {
            EXPECT_EQ(outcome.status, 1);
            EXPECT_TRUE(std::regex_match(outcome.stderr, message)) << outcome.stderr;
            EXPECT_EQ(readText(old), "old model\n");
            EXPECT_EQ(readText(oldLibrary), "old library\n");
        }
        // Nothing else may remain in the directory, whether the write succeeded or failed.
        EXPECT_EQ(entries(dir.file("out")), (std::vector<std::string>{"copy.obj", "cube.mtl"}));
        // Ends the loop should the countdown never outlast the write.
        ASSERT_LT(call, 1000);
    }
    // The loop stops at the first number not reached, so more than 4 means at least four
    // allocations.
    EXPECT_GT(call, 4) << "the writer allocates its names and buffers";
    EXPECT_EQ(readText(old), model);
}

// The same sweep for the writer that returns its error in the caller's buffer, here with shortest
// floats and exact output switched on.
TEST(WriteOBJWithOptions, EveryAllocationThatFailsIsAFailedWrite)
{
    TempDir dir;
    char error[256] = "";
    ModelPtr cube(tarnReadOBJWithOptions(TARN_FIXTURES "/cube.obj", nullptr, error, sizeof error));
    ASSERT_TRUE(cube) << error;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0700), 0);
    const std::string old = dir.write("out/copy.obj", "old model\n");
    const std::string oldLibrary = dir.write("out/cube.mtl", "old library\n");
    // Depending on the allocation that fails, the error names the file being written, the file
    // being opened, or no file at all.
    const std::regex message("(can't write \"[^\"]*\": Cannot allocate memory|can't open "
                             "\"[^\"]*\" to write: Cannot allocate memory|memory ran out)\n");
    long call = 1;
    for (;; ++call) {
        SCOPED_TRACE("allocation " + std::to_string(call) + " fails");
        Outcome outcome = writeFailingAt(cube.get(), old, call, true);
        if (!outcome.failed)
            break;
        if (outcome.status == 0) {
            // The writer did without that block.
            EXPECT_EQ(outcome.stderr, "");
            dir.write("out/copy.obj", "old model\n");
            dir.write("out/cube.mtl", "old library\n");
            continue;
        }
        EXPECT_EQ(outcome.status, 1);
        EXPECT_TRUE(std::regex_match(outcome.stderr, message)) << outcome.stderr;
        EXPECT_EQ(readText(old), "old model\n");
        EXPECT_EQ(readText(oldLibrary), "old library\n");
        EXPECT_EQ(entries(dir.file("out")), (std::vector<std::string>{"copy.obj", "cube.mtl"}));
        ASSERT_LT(call, 1000);
    }
    EXPECT_GT(call, 4);
}
