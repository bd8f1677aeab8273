// Distinct models read, processed and written from many threads at once.
#include "checks.h"
#include "support.h"

#include "internal.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <sched.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// Tests that choose a fixture or a mode by t % 2 need at least two threads for both kinds to run
// at the same time. With 8, each kind gets four threads.
const int THREADS = 8;

// New files each writer makes in the umask test.
const int FILES = 100;

// Reads the model, welds it, gives it normals, writes it with its library
// and reads the result back; returns what was written.
std::string convert(const std::string& in, const std::string& out)
{
    char error[256] = "";
    ModelPtr model(tarnTryReadOBJ(in.c_str(), error, sizeof error));
    // A failure goes back as the returned text, so the threads make no assertion themselves. The
    // message shows up when the main thread compares the results after the joins.
    if (!model)
        return std::string("read failed: ") + error;
    // The weld renumbers the triangles' position indices, so it comes before the normals, which
    // are then worked out over the merged positions.
    tarnMergeVertices(model.get(), 0.01f);
    tarnFaceNormals(model.get());
    tarnVertexNormals(model.get(), 90.0f);
    tarnWriteOBJ(model.get(), out.c_str(), MODEL_SMOOTH | MODEL_MATERIAL);
    // The model read back is not compared with the first one. It only has to load; what the caller
    // compares is the text of the file.
    ModelPtr back(tarnTryReadOBJ(out.c_str(), error, sizeof error));
    if (!back)
        return std::string("read back failed: ") + error;
    return readText(out);
}

// The umask as the kernel reports it, read without changing it.
mode_t currentUmask()
{
    // umask() can report the mask only by setting another one, and the mask belongs to the whole
    // process. Asking that way would disturb the very writers the umask test watches.
    std::string status = readText("/proc/self/status");
    size_t at = status.find("Umask:");
    // "Umask:" is six characters long, so the parse starts at the white space behind it, which
    // strtoul skips; "0027" in base 8 then equals 027. Without such a line the result is
    // mode_t(-1), which the watcher counts as a wrong mask.
    return at == std::string::npos ? mode_t(-1) : mode_t(strtoul(&status[at + 6], nullptr, 8));
}

// Keeps the permission, set-id and sticky bits and drops the file type. A file that cannot be
// examined gives 0, which matches neither mode the umask test expects, so a missing file fails
// there too.
mode_t modeOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

// Each fixture is converted alone first, and that text is what the threads must reproduce. The
// outputs have different names, cube-alone.obj against copy.obj, so the text written may not
// depend on the name either.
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
        // Each thread gets a directory with its own copies of the fixture, so the same file names,
        // copy.obj among them, never meet. The directories are made before any thread starts,
        // while an ASSERT can still simply leave the test.
        ASSERT_EQ(mkdir(dir.file(sub).c_str(), 0700), 0);
        dir.write(sub + "/" + name + ".obj", readText(base + ".obj"));
        dir.write(sub + "/" + name + ".mtl", readText(base + ".mtl"));
    }

    // Sized before the threads start and never resized while they run. Each thread assigns only
    // its own element, so no lock is needed.
    std::vector<std::string> results(THREADS);
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it while the threads run. The rest
    // is captured by reference and stays alive until the joins below.
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            std::string sub = dir.file("t" + std::to_string(t) + "/");
            std::string in = sub + fixtures[t % 2] + ".obj";
            // Each round writes over the same copy.obj and replaces the stored result, so the
            // comparison below sees the text of the fourth round.
            for (int round = 0; round < 4; ++round)
                results[t] = convert(in, sub + "copy.obj");
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < THREADS; ++t)
        EXPECT_EQ(results[t], expected[t % 2]) << "thread " << t;
}

// The batch's threads: models that share an image, converted at once into
// one tree, each with the image copied to the one place they name.
TEST(Threads, ConversionsSharingAnImagePlaceItWhole)
{
    TempDir dir;
    for (const char* folder : {"in", "out"})
        ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0700), 0);
    // A whole binary PPM of one pixel: the header gives width 1, height 1 and the greatest value
    // 255, and three bytes of colour follow.
    const std::string image = "P6 1 1 255\n" + std::string(3, '\x7f');
    dir.write("in/wood.ppm", image);
    // The eight models name this one library, and it names the image by a relative path. So each
    // conversion has the same out/wood.ppm as its target.
    dir.write("in/m.mtl", "newmtl wood\nmap_Kd wood.ppm\n");
    for (int t = 0; t < THREADS; ++t)
        dir.write("in/" + std::to_string(t) + ".obj",
                  "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nusemtl wood\nf 1/1 2/1 3/1\n");
    std::string from = dir.file("in"), to = dir.file("out");
    // A thread that succeeds leaves its string empty. Comparing with THREADS empty strings then
    // checks them together and prints the message of one that failed.
    std::vector<std::string> errors(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            std::string in = dir.file("in/" + std::to_string(t) + ".obj");
            TarnReadOptions reading = tarnDefaultReadOptions();
            // Each read keeps to one thread, so the concurrency under test comes from the eight
            // conversions and not from within a read.
            reading.threads = 1;
            char error[512] = "";
            ModelPtr model(tarnReadOBJWithOptions(in.c_str(), &reading, error, sizeof error));
            if (!model) {
                errors[t] = error;
                return;
            }
            TarnConvertOptions options = tarnDefaultConvertOptions();
            options.textures = TARN_TEXTURES_COPY;
            // The options hold bare pointers into from and to. Both strings are declared outside
            // the threads, are not changed while these run and outlive the joins.
            options.imagesfrom = from.c_str();
            options.imagesto = to.c_str();
            // From the second conversion on, the image may already stand at its target, put there
            // by another thread, so the options ask for it to be replaced.
            options.replaceimages = 1;
            std::string out = dir.file("out/" + std::to_string(t) + ".obj");
            if (!tarnConvertModel(model.get(), in.c_str(), out.c_str(), &options, error,
                                  sizeof error))
                errors[t] = error;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(errors, std::vector<std::string>(THREADS));
    // Comparing the whole content catches a copy cut short as well as one mixed from two writers.
    EXPECT_EQ(readText(dir.file("out/wood.ppm")), image);
    EXPECT_NE(readText(dir.file("out/0.mtl")).find("map_Kd wood.ppm"), std::string::npos);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(to)) {
        EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
        ++files;
    }
    // For 8 threads that is 17 entries: 0.obj to 7.obj, 0.mtl to 7.mtl and wood.ppm. A second copy
    // of the image under another name would make 18.
    EXPECT_EQ(files, 2 * THREADS + 1) << "the models, their libraries and one image";
}

TEST(Threads, WritersLeaveTheUmaskAndGiveFilesTheirModes)
{
    TempDir dir;
    // A small model, so that the writers spend their time creating files.
    ModelPtr triangle = readModelText(dir, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    // The writers share this one model without a lock, so the test relies on tarnWriteOBJ leaving
    // it unchanged.
    ASSERT_TRUE(triangle);
    for (int t = 0; t < THREADS; ++t) {
        std::string old = dir.write("old" + std::to_string(t) + ".obj", "old\n");
        // chmod sets the mode whatever the umask is. 0604 is a mode that creation under the mask
        // 027 cannot give, as that mask clears the read bit for others, so finding it later shows
        // that the old mode was kept.
        ASSERT_EQ(chmod(old.c_str(), 0604), 0);
    }

    // The mask holds for the whole process, so it is set before any thread starts. No ASSERT may
    // stand between here and the restoring call below, or a failure would leave later tests
    // running with 027.
    const mode_t saved = umask(027);
    std::atomic<bool> writing{true};
    std::atomic<int> otherUmasks{0};
    // The watcher samples the mask over and over while files are written. It can miss a change
    // that lasts less than the gap between two samples, so a count of 0 is strong evidence and not
    // a proof.
    std::thread watcher([&] {
        while (writing)
            if (currentUmask() != 027)
                ++otherUmasks;
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; ++t)
        writers.emplace_back([&, t] {
            // Each round creates one file whose name no other round or thread uses, such as
            // new3-17.obj, and writes once more over the thread's own old file. Both ways of
            // giving a file its mode thus run side by side.
            for (int i = 0; i < FILES; ++i) {
                std::string name = std::to_string(t) + "-" + std::to_string(i);
                tarnWriteOBJ(triangle.get(), dir.file("new" + name + ".obj").c_str(), MODEL_NONE);
                tarnWriteOBJ(triangle.get(), dir.file("old" + std::to_string(t) + ".obj").c_str(),
                             MODEL_NONE);
            }
        });
    for (std::thread& writer : writers)
        writer.join();
    // The flag falls only after the writers are joined, so the watching covers their whole work.
    // Joining the watcher first would wait for ever.
    writing = false;
    watcher.join();
    // umask returns the mask it replaces, so this one call restores the saved mask and checks that
    // 027 was still in force.
    EXPECT_EQ(umask(saved), 027u);
    EXPECT_EQ(otherUmasks, 0);

    for (int t = 0; t < THREADS; ++t) {
        EXPECT_EQ(modeOf(dir.file("old" + std::to_string(t) + ".obj")), 0604u);
        // New files start from 0666, and the mask 027 takes away the group's write bit and the
        // others' bits: 0666 & ~027 is 0640.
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
    // The library and the model hold several things a reader may remark on: the keyword Kq, a
    // bevel line and the material blue, which the library does not define. The two modes report
    // different numbers of them, so a warning that strays between reads shows.
    dir.write("lib.mtl", "newmtl red\nKd 1 0 0\nKq 1\n");
    std::string path = dir.write("m.obj", "mtllib lib.mtl\nv 0 0 0 1 0 0\nbevel on\nusemtl red\n"
                                          "f 1 1 1\nusemtl blue\nf 1 1 1\n");
    // Shared by the threads. It only reads the path, and its options are local to each call, so
    // the warning list passed in is the one thing a call changes outside itself. A failed read
    // returns 0, as a model without materials would.
    auto read = [&](bool strict, std::vector<std::string>* warnings) {
        TarnReadOptions options = tarnDefaultReadOptions();
        options.strict = strict;
        // The lambda captures nothing, so that it converts to a plain function pointer; the list
        // travels through the user pointer. The list has no lock, so the test relies on the
        // warnings of one read arriving one at a time.
        options.warning = [](void* user, const char* message) {
            static_cast<std::vector<std::string>*>(user)->push_back(message);
        };
        options.warninguser = warnings;
        ModelPtr model(tarnReadOBJWithOptions(path.c_str(), &options, nullptr, 0));
        return model ? model->materialcount : 0u;
    };
    std::vector<std::string> expected[2];
    unsigned counts[2] = {read(false, &expected[0]), read(true, &expected[1])};
    // Fixed sizes make sure that the comparisons below are not between empty lists, and that the
    // two modes can be told apart.
    ASSERT_EQ(expected[0].size(), 3u);
    ASSERT_EQ(expected[1].size(), 1u);

    std::vector<std::vector<std::string>> warnings(THREADS);
    std::vector<unsigned> got(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // Without this the 20 rounds would pile up, and a real-file thread would end with
                // 60 messages instead of 3.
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

// Reading on many threads against reading on one: random files cut into
// tiny chunks must give the same model, the same warnings and the same
// first error.
namespace {

// A random file in the strict dialect: groups and materials switching
// often, negative indices, faces going on across lines, CR LF and lone CR
// line ends, long lines, and with bad = true errors here and there.
std::string randomFile(unsigned seed, bool bad)
{
    // rand keeps one state for the process, so files are made on the main thread while no reader
    // runs. The order in which the operands of + call pick is left to the compiler. One seed may
    // thus give different files on different builds, which does no harm, since both reads take the
    // same file.
    srand(seed);
    // Gives 0 to n - 1, and n must not be 0. That is why index is called only for kinds of element
    // that the file already has.
    auto pick = [](int n) { return rand() % n; };
    std::string text, eol = "\n";
    int vertices = 0, normals = 0, texcoords = 0;
    auto index = [&](int count) {
        if (bad && pick(400) == 0)
            return std::to_string(pick(2) ? count + 1 + pick(3) : 0);
        // With 5 elements so far this gives -1 to -5 or 1 to 5, so a good index names something
        // that stands earlier in the file.
        return pick(3) == 0 ? std::to_string(-1 - pick(count)) : std::to_string(1 + pick(count));
    };
    const char* names[] = {"a", "b", "two words", "default", "a\tb"};
    const char* materials[] = {"red", "green", "blue", "none"};
    int lines = 50 + pick(400);
    for (int i = 0; i < lines; ++i) {
        // A new line end, each of the three equally likely, stays in use until the next switch, so
        // one file can mix them.
        if (pick(25) == 0)
            eol = pick(3) == 0 ? "\r" : pick(2) ? "\r\n" : "\n";
        int kind = pick(20);
        if (kind < 4) {
            text += "v " + std::to_string(pick(2000) - 1000) + "." + std::to_string(pick(1000)) +
                    " 1e-3 -" + std::to_string(pick(99)) + ".25";
            ++vertices;
        } else if (kind < 6) {
            text += "vn 0.5 -0.25 " + std::to_string(pick(7));
            ++normals;
        } else if (kind < 8) {
            text += "vt 0.125 " + std::to_string(pick(9)) + ".5";
            ++texcoords;
        } else if (kind < 13 && vertices) {
            // The forms are 0 for v, 1 for v/vt, 2 for v//vn and 3 for v/vt/vn. The two checks
            // below drop what the file does not have yet: with neither texture coordinates nor
            // normals, form 3 becomes 2 and then 0.
            int form = pick(4), corners = 1 + pick(7);
            if ((form == 1 || form == 3) && !texcoords)
                form -= 1;
            if (form >= 2 && !normals)
                form -= 2;
            text += pick(10) ? "f" : " \tf";
            for (int c = 0; c < corners; ++c) {
                // One corner in eight goes on a line of its own, so a face can run across several
                // lines and a line end inside it is no place to cut.
                text += pick(8) == 0 ? eol : pick(2) ? " " : "\t ";
                text += index(vertices);
                if (form == 1)
                    text += "/" + index(texcoords);
                if (form == 2)
                    text += "//" + index(normals);
                if (form == 3)
                    text += "/" + index(texcoords) + "/" + index(normals);
            }
        } else if (kind < 15) {
            text += "g " + std::string(names[pick(5)]);
        } else if (kind < 17) {
            text += "usemtl " + std::string(materials[pick(4)]);
        } else if (kind == 17) {
            // A comment of 3000 characters is longer than the chunks of at most 97 bytes used with
            // these files, so one line covers many of them.
            text += "# " + std::string(size_t(pick(3) ? 10 : 3000), 'x');
        } else if (kind == 18) {
            text += pick(2) ? "s 1" : "o thing";
        } else {
            text += pick(2) ? "" : "  \t";
        }
        if (bad && pick(300) == 0)
            text += eol + "vp 1 2";
        if (bad && pick(150) == 0)
            text += eol + (pick(2) ? "f" : " f"); // its first corner is the next line's first word
        text += eol;
    }
    if (pick(3) == 0)
        text += "mtllib lib.mtl" + eol;
    // The file then ends in a face keyword with neither a corner nor a line end behind it.
    if (bad && pick(4) == 0)
        text += "f";
    return text;
}

} // namespace

TEST(Threads, ManyThreadsReadWhatOneReads)
{
    TempDir dir;
    dir.write("lib.mtl", "newmtl red\nKd 1 0 0\nnewmtl green\nKd 0 1 0\nnewmtl blue\n");
    int compared = 0, failures = 0;
    for (unsigned seed = 1; seed <= 150; ++seed) {
        std::string path = dir.write("m.obj", randomFile(seed, seed % 3 == 0));
        // The chunk size outlives the call that sets it. 0 is put back before the reading on one
        // thread and again at the end of each round, so a tiny size does not leak into other
        // reads.
        tarn::setReadChunkBytes(0);
        fuzz::Reading one = fuzz::readStrict(path, 1);
        tarn::setReadChunkBytes(size_t(1 + seed % 97));
        // Gives 2 to 9 threads: seed 8 gives 2 and seed 7 gives 9. It is never 1, which would
        // compare a reading with its like.
        fuzz::Reading many = fuzz::readStrict(path, 1 + int(seed % 8) + 1);
        tarn::setReadChunkBytes(0);
        // A reading holds a bare pointer, and these two take ownership of the models, so they are
        // freed at the end of the round whatever the checks say. The pointers in one and many stay
        // usable until then.
        ModelPtr oneModel(one.model), manyModel(many.model);
        SCOPED_TRACE("seed " + std::to_string(seed));
        EXPECT_EQ(fuzz::readingDifference(one, many), "");
        if (!one.model)
            ++failures;
        ++compared;
    }
    // The files hold both kinds: models and bad ones.
    EXPECT_GT(failures, 10);
    // Only every third seed asks for faults, 50 of the 150, and some of those files may get none.
    // More than 50 failures would mean that good files were refused; the bound of 100 leaves room
    // for some.
    EXPECT_LT(failures, compared - 50);
}

namespace {

// A random file as exporters write them: objects and groups, materials
// from several libraries (one missing, one with a keyword no reader
// knows), smoothing groups, colours on some positions, polygons and faces
// of fewer than three corners, negative indices, comments after data,
// backslash continuations, unknown keywords, a byte order mark, CR LF and
// lone CR line ends; with bad = true, faults here and there.
std::string randomRealFile(unsigned seed, bool bad)
{
    srand(seed);
    auto pick = [](int n) { return rand() % n; };
    // The three bytes are the UTF-8 byte order mark, put before the first line of about one file
    // in four.
    std::string text = pick(4) == 0 ? "\xEF\xBB\xBF" : "", eol = "\n";
    int vertices = 0, normals = 0, texcoords = 0;
    bool coloured = pick(3) == 0;
    auto number = [&] {
        return std::to_string(pick(2000) - 1000) + "." + std::to_string(pick(99));
    };
    // One gap in twelve is a backslash, the line end in use and a space, so a statement goes on to
    // the next line. eol is captured by reference and follows each switch.
    auto gap = [&] { return pick(12) == 0 ? " \\" + eol + " " : pick(2) ? " " : "\t "; };
    auto index = [&](int count) {
        if (bad && pick(300) == 0)
            return std::to_string(pick(2) ? count + 2 + pick(50) : 0);
        return pick(3) == 0 ? std::to_string(-1 - pick(count)) : std::to_string(1 + pick(count));
    };
    const char* names[] = {"a", "b", "two words", "", "default"};
    const char* materials[] = {"red", "green", "blue", "nowhere", ""};
    const char* libraries[] = {"a.mtl", "b.mtl", "a.mtl b.mtl", "missing.mtl"};
    int lines = 50 + pick(400);
    for (int i = 0; i < lines; ++i) {
        if (pick(25) == 0)
            eol = pick(3) == 0 ? "\r" : pick(2) ? "\r\n" : "\n";
        int kind = pick(24);
        if (kind < 5) {
            text += "v" + gap() + number() + gap() + number() + " " + number();
            // In a coloured file about three positions in four carry three more numbers, so
            // coloured and plain ones mix. Some of the others get a single fourth number.
            if (coloured && pick(4))
                text += " 0." + std::to_string(pick(9)) + " 0.5 1";
            else if (pick(10) == 0)
                text += " 1";
            ++vertices;
        } else if (kind < 7) {
            text += "vn 0.5 -0.25 " + std::to_string(pick(7));
            ++normals;
        } else if (kind < 9) {
            text += "vt 0.125" + std::string(pick(3) ? " 0.5" : "") + (pick(5) ? "" : " 0.25");
            ++texcoords;
        } else if (kind < 14 && vertices) {
            int form = pick(4), corners = 1 + pick(7);
            if ((form == 1 || form == 3) && !texcoords)
                form -= 1;
            if (form >= 2 && !normals)
                form -= 2;
            text += "f";
            for (int c = 0; c < corners; ++c) {
                text += gap() + index(vertices);
                if (form == 1)
                    text += "/" + index(texcoords) + (pick(9) ? "" : "/");
                if (form == 2)
                    text += "//" + index(normals);
                if (form == 3)
                    text += "/" + index(texcoords) + "/" + index(normals);
            }
            // The backslash stands last in a comment, right before the line end. Both readings
            // must agree on whether the next line belongs to it.
            if (pick(10) == 0)
                text += " # a comment \\";
        } else if (kind < 16) {
            text += std::string(pick(2) ? "g " : "o ") + names[pick(5)];
        } else if (kind < 18) {
            text += "usemtl " + std::string(materials[pick(5)]);
        } else if (kind == 18) {
            text += "s " + std::string(pick(3) == 0 ? "off" : std::to_string(pick(4)));
        } else if (kind == 19) {
            text += "mtllib " + std::string(libraries[pick(4)]);
        } else if (kind == 20) {
            text += pick(2) ? "vp 1 2" : "curv 0 1 \\" + eol + " 1 2";
        } else if (kind == 21) {
            text += "# " + std::string(size_t(pick(3) ? 10 : 3000), 'x');
        } else {
            text += pick(2) ? "" : "  \t";
        }
        if (bad && pick(200) == 0)
            text += eol + (pick(2) ? "v 1 x 3" : pick(2) ? "f 1/a 2 3" : "s wobbly");
        text += eol;
    }
    return text;
}

} // namespace

TEST(Threads, ManyThreadsReadRealFilesAsOneDoes)
{
    TempDir dir;
    dir.write("a.mtl", "newmtl red\nKd 1 0 0\nsheen_tint 1\nnewmtl green\nKd 0 1 0\n");
    dir.write("b.mtl", "newmtl blue\nKd 0 0 1\nillum 2\n");
    int compared = 0, failures = 0;
    // The counter runs on over the whole process, so its value before the loop is taken away
    // afterwards to leave the reads of this test.
    unsigned long threaded = tarn::realReadsOnThreads();
    for (unsigned seed = 1; seed <= 150; ++seed) {
        std::string path = dir.write("m.obj", randomRealFile(seed, seed % 3 == 0));
        tarn::setReadChunkBytes(0);
        fuzz::Reading one = fuzz::readWith(path, 1, false);
        tarn::setReadChunkBytes(size_t(1 + seed % 97));
        fuzz::Reading many = fuzz::readWith(path, 1 + int(seed % 8) + 1, false);
        tarn::setReadChunkBytes(0);
        ModelPtr oneModel(one.model), manyModel(many.model);
        SCOPED_TRACE("seed " + std::to_string(seed));
        EXPECT_EQ(fuzz::readingDifference(one, many), "");
        if (!one.model)
            ++failures;
        ++compared;
    }
    threaded = tarn::realReadsOnThreads() - threaded;
    EXPECT_GT(failures, 10);
    EXPECT_LT(failures, compared - 50);
    // The good files were read on several threads, not left to one.
    EXPECT_GE(threaded, unsigned(compared - failures) * 9 / 10);
}

// Bytes in memory are cut into chunks and read on threads as a file is.
TEST(Threads, ManyThreadsReadMemoryAsOneReadsTheFile)
{
    TempDir dir;
    dir.write("a.mtl", "newmtl red\nKd 1 0 0\nnewmtl green\nKd 0 1 0\n");
    dir.write("b.mtl", "newmtl blue\nKd 0 0 1\n");
    unsigned long threaded = tarn::realReadsOnThreads();
    int good = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::string path = dir.write("m.obj", randomRealFile(seed, seed % 3 == 0));
        for (bool strict : {true, false}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + (strict ? " (strict)" : ""));
            fuzz::Reading one = fuzz::readWith(path, 1, strict);
            tarn::setReadChunkBytes(size_t(1 + seed % 97));
            fuzz::Reading many = fuzz::readFromMemoryWith(path, 4, strict);
            tarn::setReadChunkBytes(0);
            ModelPtr oneModel(one.model), manyModel(many.model);
            EXPECT_EQ(fuzz::readingDifference(one, many), "");
            // Only real-file reads count here, because the counter compared below is the one for
            // such reads. Of the 40 seeds, 13 ask for faults, which leaves at least 27 files meant
            // to be good.
            good += !strict && one.model;
        }
    }
    EXPECT_GT(good, 20);
    EXPECT_GE(tarn::realReadsOnThreads() - threaded, unsigned(good) * 9 / 10);
}

// Chunks of several kilobytes, whose cuts are looked for ahead on the
// threads: lines with no place to cut for longer than the first look (a
// face's corners on lines of their own) and for longer than the whole
// window (a comment line of 70 KB) still read as on one thread.
TEST(Threads, LongChunksReadWhatOneReads)
{
    TempDir dir;
    dir.write("lib.mtl", "newmtl red\nKd 1 0 0\nnewmtl green\nKd 0 1 0\nnewmtl blue\n");
    for (unsigned seed = 1; seed <= 12; ++seed) {
        // Three positions come first, so that the long face below has valid corners. Each random
        // piece counts only its own elements, and its indices stay in range because the pieces
        // before it only add more.
        std::string text = "v 0 0 0\nv 1 0 0\nv 1 1 0\n";
        for (unsigned k = 0; text.size() < 200000; ++k) {
            text += randomFile(seed * 1000 + k, seed % 3 == 0 && k % 4 == 0) + "\n";
            if (k == 5) {
                // The face goes on for 3000 lines of one corner each, about 6000 bytes in which no
                // line starts a new statement.
                text += "f 1";
                for (int c = 0; c < 3000; ++c)
                    text += "\n" + std::to_string(1 + c % 3);
                text += "\n";
            }
            if (k == 9)
                text += "#" + std::string(70000, 'x') + "\n";
            if (k == 12 && seed % 3 == 0)
                text += "vp 1 2\n";
        }
        std::string path = dir.write("m.obj", text);
        fuzz::Reading one = fuzz::readStrict(path, 1);
        // The sizes run from 9096 bytes for seed 1 to 64096 for seed 12, so the long lines fall
        // differently across the chunks.
        tarn::setReadChunkBytes(size_t(4096 + seed * 5000));
        fuzz::Reading many = fuzz::readStrict(path, 2 + int(seed % 7));
        tarn::setReadChunkBytes(0);
        ModelPtr oneModel(one.model), manyModel(many.model);
        SCOPED_TRACE("seed " + std::to_string(seed));
        EXPECT_EQ(fuzz::readingDifference(one, many), "");
        // Seeds 3, 6, 9 and 12 must fail and the others must read. This keeps the comparison from
        // passing merely because both readings failed.
        EXPECT_EQ(one.model == nullptr, seed % 3 == 0);
    }
}

// A face keyword at the end of a line takes the next line's first word as
// its first corner, wherever the keyword stands: no chunk may start after
// it. Between ordinary face lines one may.
TEST(Threads, ChunksStartNowhereAFaceTakesTheNextWord)
{
    // The keyword stands in three awkward places: joined to a number, behind a complete face
    // before a CR LF, and as fo with a space after it.
    const char* const files[] = {
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2\n3 1f\nv 5 5 5\nf 1 2 3\n",
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3 f\r\nv 5 5 5\nf 1 2 3\n",
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\ng a\nf 3 2 1 fo \nusemtl x\nf -1 -2 -3\n",
    };
    TempDir dir;
    for (const char* file : files) {
        std::string path = dir.write("m.obj", file);
        fuzz::Reading one = fuzz::readStrict(path, 1);
        ModelPtr oneModel(one.model);
        // Trying each size below the file's length moves the borders between chunks through the
        // text, so they also fall right after the keyword and inside the line end.
        for (size_t bytes = 1; bytes < strlen(file); ++bytes) {
            tarn::setReadChunkBytes(bytes);
            fuzz::Reading many = fuzz::readStrict(path, 3);
            tarn::setReadChunkBytes(0);
            ModelPtr manyModel(many.model);
            SCOPED_TRACE(std::string(file) + ", chunks of " + std::to_string(bytes));
            EXPECT_EQ(fuzz::readingDifference(one, many), "");
        }
    }
}

// Files whose lines end in lone carriage returns, and strict files whose
// lines stand between blank lines, are cut into chunks as others are, and
// read on threads as on one.
TEST(Threads, LoneCarriageReturnsAndBlankLinesLeavePlacesToCut)
{
    std::string crModel, spacedModel, crComments;
    for (int i = 0; i < 60; ++i) {
        // If a lone carriage return did not end a line, the note would swallow the face and
        // everything after it. The corners -1 -1 -1 need just the one position before them, so a
        // face is valid wherever it stands.
        crModel +=
            "v 0.5 1 " + std::to_string(i) + "\r# note\rf -1 -1 -1\r" + (i % 9 ? "" : "g a\r\r");
        spacedModel += "v 0.5 1 " + std::to_string(i) + "\n\n  \nf -1 -1 -1\n\n" +
                       (i % 9 ? "" : "usemtl red\n\n");
        crComments += "# comment " + std::to_string(i) + "\r\r";
    }
    TempDir dir;
    for (const std::string& text : {crModel, spacedModel, crComments}) {
        std::string path = dir.write("m.obj", text);
        for (bool strict : {true, false}) {
            SCOPED_TRACE(text.substr(0, 24) + (strict ? " (strict)" : " (real-file)"));
            fuzz::Reading one = fuzz::readWith(path, 1, strict);
            int between = 0; // the report between the passes on threads
            // Adds 1 for a report made before the work is done and 0 for the final one, where done
            // equals total. Exactly one such report shows that the threaded path was taken, which
            // equal models alone would not.
            auto count = [](void* user, unsigned long long done, unsigned long long total) {
                *static_cast<int*>(user) += done < total;
            };
            tarn::setReadChunkBytes(64);
            fuzz::Reading many = fuzz::readWith(path, 4, strict, count, &between);
            tarn::setReadChunkBytes(0);
            ModelPtr oneModel(one.model), manyModel(many.model);
            EXPECT_EQ(fuzz::readingDifference(one, many), "");
            EXPECT_EQ(between, 1) << "not read on threads";
        }
    }
}

// Files of another kind fail on threads as on one, whichever chunk shows it.
TEST(Threads, OtherKindsOfFileFailAsOnOne)
{
    std::string lines;
    for (int i = 0; i < 200; ++i)
        lines += "word " + std::to_string(i) + "\n";
    struct Case {
        std::string text, error;
    } cases[] = {
        {lines + std::string("v 1 2 3\n\0\n", 10), "holds NUL bytes: not an OBJ text file"},
        {std::string("\0", 1) + lines + "v 1 2 3\n", "holds NUL bytes: not an OBJ text file"},
        {lines, "no line reads as OBJ"},
        {lines + "g a\n", ""},
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::string path = dir.write("m.obj", c.text);
        SCOPED_TRACE(c.error);
        fuzz::Reading one = fuzz::readWith(path, 1, false);
        tarn::setReadChunkBytes(64);
        fuzz::Reading many = fuzz::readWith(path, 4, false);
        tarn::setReadChunkBytes(0);
        ModelPtr oneModel(one.model), manyModel(many.model);
        EXPECT_EQ(fuzz::readingDifference(one, many), "");
        EXPECT_EQ(one.error, c.error.empty() ? "" : path + ": " + c.error);
    }
}

// A thread count, with and without TARN_THREADS: a count is that many (at
// most TARN_MAX_THREADS), 0 every core, TARN_THREADS_DEFAULT (or any count
// below 0) TARN_THREADS when it holds a count, else every core.
TEST(Threads, ThreadCountsMeanWhatTheHeaderSays)
{
    // Every core means each one this process may run on, which can be fewer than the machine has.
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    const unsigned cores = unsigned(CPU_COUNT(&set));
    struct Case {
        const char* environment; // null: unset
        int requested;
        unsigned threads;
        // A value in the variable that is out of range or not a plain count is treated as if none
        // were set, so 1025 gives every core. A requested count that is too high is cut to the
        // maximum instead.
        int defaulted; // tarnDefaultReadOptions().threads
    } cases[] = {
        {nullptr, 3, 3, 0},
        {nullptr, 0, cores, 0},
        {nullptr, TARN_THREADS_DEFAULT, cores, 0},
        {nullptr, -7, cores, 0},
        {nullptr, TARN_MAX_THREADS + 1, TARN_MAX_THREADS, 0},
        {"5", TARN_THREADS_DEFAULT, 5, 5},
        {"5", 0, cores, 5},
        {"5", 2, 2, 5},
        {"0", TARN_THREADS_DEFAULT, cores, 0},
        {"1025", TARN_THREADS_DEFAULT, cores, 0},
        {"-2", TARN_THREADS_DEFAULT, cores, 0},
        {"4x", TARN_THREADS_DEFAULT, cores, 0},
        {"", TARN_THREADS_DEFAULT, cores, 0},
    };
    // The value is copied because setenv may invalidate the pointer from getenv. The flag below is
    // needed as well, since an empty variable and an unset one would both be saved as an empty
    // string.
    std::string saved = getenv("TARN_THREADS") ? getenv("TARN_THREADS") : "";
    bool wasSet = getenv("TARN_THREADS") != nullptr;
    tarn::setReadChunkBytes(4096); // so that no size or core count lowers the count
    for (const Case& c : cases) {
        if (c.environment)
            setenv("TARN_THREADS", c.environment, 1);
        else
            unsetenv("TARN_THREADS");
        SCOPED_TRACE(std::string(c.environment ? c.environment : "(unset)") + ", " +
                     std::to_string(c.requested));
        EXPECT_EQ(tarn::readThreads(c.requested, uint64_t(1) << 30, 1), c.threads);
        EXPECT_EQ(tarnDefaultReadOptions().threads, c.defaulted);
    }
    // The checks in the loop are EXPECTs, so a failure still gets here and the chunk size and the
    // environment are put back for later tests.
    tarn::setReadChunkBytes(0);
    if (wasSet)
        setenv("TARN_THREADS", saved.c_str(), 1);
    else
        unsetenv("TARN_THREADS");
}
