// Distinct models read, processed and written from many threads at once.
#include "support.h"

#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

const int THREADS = 8;

// New files each writer makes in the umask test.
const int FILES = 100;

// Reads the model, welds it, gives it normals, writes it with its library
// and reads the result back; returns what was written.
std::string convert(const std::string& in, const std::string& out)
{
    char error[256] = "";
    ModelPtr model(tarnTryReadOBJ(in.c_str(), error, sizeof error));
    if (!model)
        return std::string("read failed: ") + error;
    tarnMergeVertices(model.get(), 0.01f);
    tarnFaceNormals(model.get());
    tarnVertexNormals(model.get(), 90.0f);
    tarnWriteOBJ(model.get(), out.c_str(), MODEL_SMOOTH | MODEL_MATERIAL);
    ModelPtr back(tarnTryReadOBJ(out.c_str(), error, sizeof error));
    if (!back)
        return std::string("read back failed: ") + error;
    return readText(out);
}

// The umask as the kernel reports it, read without changing it.
mode_t currentUmask()
{
    std::string status = readText("/proc/self/status");
    size_t at = status.find("Umask:");
    return at == std::string::npos ? mode_t(-1) : mode_t(strtoul(&status[at + 6], nullptr, 8));
}

mode_t modeOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

TEST(Threads, DistinctModelsAreReadProcessedAndWrittenAtOnce)
{
    TempDir dir;
    const char* fixtures[] = {"cube", "shapes"};
    std::vector<std::string> expected;
    for (const char* name : fixtures) {
        std::string base = std::string(TARN_FIXTURES "/") + name;
        dir.write(std::string(name) + ".mtl", readText(base + ".mtl"));
        expected.push_back(convert(base + ".obj", dir.file(std::string(name) + "-alone.obj")));
    }
    for (int t = 0; t < THREADS; ++t) {
        const char* name = fixtures[t % 2];
        std::string base = std::string(TARN_FIXTURES "/") + name;
        std::string sub = "t" + std::to_string(t);
        ASSERT_EQ(mkdir(dir.file(sub).c_str(), 0700), 0);
        dir.write(sub + "/" + name + ".obj", readText(base + ".obj"));
        dir.write(sub + "/" + name + ".mtl", readText(base + ".mtl"));
    }

    std::vector<std::string> results(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            std::string sub = dir.file("t" + std::to_string(t) + "/");
            std::string in = sub + fixtures[t % 2] + ".obj";
            for (int round = 0; round < 4; ++round)
                results[t] = convert(in, sub + "copy.obj");
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < THREADS; ++t)
        EXPECT_EQ(results[t], expected[t % 2]) << "thread " << t;
}

TEST(Threads, WritersLeaveTheUmaskAndGiveFilesTheirModes)
{
    TempDir dir;
    // A small model, so that the writers spend their time creating files.
    ModelPtr triangle = readModelText(dir, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    ASSERT_TRUE(triangle);
    for (int t = 0; t < THREADS; ++t) {
        std::string old = dir.write("old" + std::to_string(t) + ".obj", "old\n");
        ASSERT_EQ(chmod(old.c_str(), 0604), 0);
    }

    const mode_t saved = umask(027);
    std::atomic<bool> writing{true};
    std::atomic<int> otherUmasks{0};
    std::thread watcher([&] {
        while (writing)
            if (currentUmask() != 027)
                ++otherUmasks;
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < FILES; ++i) {
                std::string name = std::to_string(t) + "-" + std::to_string(i);
                tarnWriteOBJ(triangle.get(), dir.file("new" + name + ".obj").c_str(), MODEL_NONE);
                tarnWriteOBJ(triangle.get(), dir.file("old" + std::to_string(t) + ".obj").c_str(),
                             MODEL_NONE);
            }
        });
    for (std::thread& writer : writers)
        writer.join();
    writing = false;
    watcher.join();
    EXPECT_EQ(umask(saved), 027u);
    EXPECT_EQ(otherUmasks, 0);

    for (int t = 0; t < THREADS; ++t) {
        EXPECT_EQ(modeOf(dir.file("old" + std::to_string(t) + ".obj")), 0604u);
        for (int i = 0; i < FILES; ++i)
            EXPECT_EQ(
                modeOf(dir.file("new" + std::to_string(t) + "-" + std::to_string(i) + ".obj")),
                0640u);
    }
}

// The real-file mode and the strict options keep their warnings per read.
TEST(Threads, ReadingWithOptionsKeepsEachReadsWarnings)
{
    TempDir dir;
    dir.write("lib.mtl", "newmtl red\nKd 1 0 0\nKq 1\n");
    std::string path = dir.write("m.obj", "mtllib lib.mtl\nv 0 0 0 1 0 0\nl 1 1\nusemtl red\n"
                                          "f 1 1 1\nusemtl blue\nf 1 1 1\n");
    auto read = [&](bool strict, std::vector<std::string>* warnings) {
        TarnReadOptions options = tarnDefaultReadOptions();
        options.strict = strict;
        options.warning = [](void* user, const char* message) {
            static_cast<std::vector<std::string>*>(user)->push_back(message);
        };
        options.warninguser = warnings;
        ModelPtr model(tarnReadOBJWithOptions(path.c_str(), &options, nullptr, 0));
        return model ? model->materialcount : 0u;
    };
    std::vector<std::string> expected[2];
    unsigned counts[2] = {read(false, &expected[0]), read(true, &expected[1])};
    ASSERT_EQ(expected[0].size(), 3u);
    ASSERT_EQ(expected[1].size(), 1u);

    std::vector<std::vector<std::string>> warnings(THREADS);
    std::vector<unsigned> got(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                warnings[t].clear();
                got[t] = read(t % 2, &warnings[t]);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < THREADS; ++t) {
        EXPECT_EQ(warnings[t], expected[t % 2]) << "thread " << t;
        EXPECT_EQ(got[t], counts[t % 2]) << "thread " << t;
    }
}
