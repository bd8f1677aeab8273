// The real-file reading while memory runs out: malloc and realloc fail at a
// chosen call, and every block the read took is given back.
#include "support.h"

#include <atomic>
#include <cerrno>
#include <sys/wait.h>

// The C library's own allocator under its internal names. The replacements below must forward to
// these, since calling malloc from malloc would recurse without end.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);
extern "C" void __libc_free(void* block);

namespace {

// Calls to malloc or realloc before the one that fails; 0 for none.
std::atomic<long> callsBeforeFailure{0};

// Blocks handed out and not yet freed.
std::atomic<long> liveBlocks{0};

// Counts down to the chosen call. Set to 3, it lets two calls through, fails the third and rests
// at 0, so later calls succeed again. errno is set as a real malloc would, because the reader's
// message may be built from it.
bool failHere()
{
    long left = callsBeforeFailure.load(std::memory_order_relaxed);
    if (left <= 0)
        return false;
    callsBeforeFailure.store(left - 1, std::memory_order_relaxed);
    if (left != 1)
        return false;
    errno = ENOMEM;
    return true;
}

} // namespace

extern "C" void* malloc(size_t size)
{
    if (failHere())
        return nullptr;
    void* block = __libc_malloc(size);
    if (block)
        ++liveBlocks;
    return block;
}

// Counted as a live block but not part of the countdown, so a calloc neither fails nor uses up a
// call number.
extern "C" void* calloc(size_t count, size_t size)
{
    void* block = __libc_calloc(count, size);
    if (block)
        ++liveBlocks;
    return block;
}

extern "C" void* realloc(void* block, size_t size)
{
    if (failHere())
        return nullptr;
    void* moved = __libc_realloc(block, size);
    // Only a realloc from null adds a block. Resizing swaps one live block for another, and a
    // failed call leaves the old one live, so the count stays put in both cases.
    if (!block && moved)
        ++liveBlocks;
    return moved;
}

extern "C" void free(void* block)
{
    if (block)
        --liveBlocks;
    __libc_free(block);
}

namespace {

// Exit statuses of the child.
enum { READ = 0, FAILED = 1, LEAKED = 2, WRONG = 3, NOT_REACHED = 10 };

// Reads path in a child whose call-th malloc or realloc fails.
int readFailingAt(const std::string& path, long call, unsigned expectedTriangles)
{
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        TarnReadOptions options = tarnDefaultReadOptions();
        options.warning = [](void*, const char*) {};
        char error[256] = "";
        // The baseline is taken just before the countdown is armed, so the difference at the end
        // is what the read left behind.
        long before = liveBlocks;
        callsBeforeFailure = call;
        TarnModel* model = tarnReadOBJWithOptions(path.c_str(), &options, error, sizeof error);
        // Zero means the chosen call came and failed. The countdown is then switched off, so that
        // freeing the model and reporting cannot fail by it.
        bool reached = callsBeforeFailure == 0;
        callsBeforeFailure = 0;
        int status = READ;
        if (model) {
            if (model->trianglecount != expectedTriangles)
                status = WRONG;
            tarnFreeModel(model);
        } else {
            status =
                strstr(error, "memory ran out") || strstr(error, strerror(ENOMEM)) ? FAILED : WRONG;
            if (status == WRONG)
                fprintf(stderr, "%s\n", error);
        }
        // A leak overrides the other results, even a correct model or a proper message.
        if (liveBlocks != before)
            status = LEAKED;
        _exit(status == READ && !reached ? NOT_REACHED : status);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal gives -1, which the test accepts as neither READ nor FAILED.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(RealFileReading, EveryAllocationThatFailsIsACleanFailure)
{
    TempDir dir;
    dir.write("lib.mtl", "newmtl red\nKd 1 0 0\nmap_Kd -s 2 2 wood.png\nKq 1\n"
                         "newmtl default\nKd 0 1 0\n");
    std::string path = dir.write("m.obj", "mtllib lib.mtl gone.mtl\nv 0 0 0 1 0 0\nv 1 0 0\n"
                                          "v 0 1 0\nvt 0 0\nvn 0 0 1\nl 1 2\no a\nusemtl red\n"
                                          "f 1/1/1 2/1/1 3/1/1\ng b\nusemtl blue\ns 1\n"
                                          "f 3 2 1 1\n");
    // Fails call 1, then 2, and so on, until a read finishes before its chosen call. A READ on the
    // way means the reader got over the failure and still built all 3 triangles: one from the
    // first face, two from the four corners of "f 3 2 1 1".
    long call = 1;
    int outcomes[4] = {0, 0, 0, 0};
    for (;; ++call) {
        SCOPED_TRACE("allocation " + std::to_string(call) + " fails");
        int status = readFailingAt(path, call, 3);
        if (status == NOT_REACHED)
            break;
        ASSERT_TRUE(status == READ || status == FAILED) << "status " << status;
        ++outcomes[status];
        ASSERT_LT(call, 5000);
    }
    EXPECT_GT(call, 20) << "the reader allocates its arrays, names and tables";
    EXPECT_GT(outcomes[FAILED], 0);
}
