// read_bench.cpp: times tarnReadOBJ beside tinyobjloader, assimp and two floors, in child
// processes.
//
// usage: tarn_read_bench [--runs N] [--json FILE] [--check RATIO] [--check-threads RATIO]
//                        MODEL.obj...
//
// Every run of every reader on every file is a fresh child process (this
// program again, with --child), so each reader starts with an empty heap and
// its peak resident memory is its own. The runs are interleaved (run 1 of
// every reader on every file, then run 2, ...) so that a slow spell of the
// shared machine hurts all readers alike. The parent prints, per file, the
// median time, MB/s, the ratio of tarn to each of the others and the peak
// memory above an idle child, beside the size of the model's own arrays.
// With --check, it fails (status 1) when tarn takes more than RATIO times
// tinyobjloader's time on a file, or more than twice the memory of its
// arrays and read buffer: a check for gross regressions, measured within
// one run, never against a clock. With --check-threads, it fails when
// either reading (strict or real-file) on every thread takes more than RATIO
// times its time on one thread, best run against best run.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <fast_float/fast_float.h>
#include <tiny_obj_loader.h>

#include "tarn/tarn.h"

namespace {

struct Sample {
    double seconds = 0;
    long peakKiB = 0;
    double arrayBytes = 0; // the model's own arrays (tarn only)
    unsigned long check = 0;
};

// The cores this process may run on.
int cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// ---- the readers, each run once in its own child ----

std::vector<char> readWholeFile(const char* path)
{
    FILE* f = fopen(path, "rb");
    if (!f) {
        perror(path);
        exit(2);
    }
    struct stat st;
    fstat(fileno(f), &st);
    std::vector<char> data(size_t(st.st_size) + 1);
    size_t got = fread(data.data(), 1, size_t(st.st_size), f);
    fclose(f);
    data.resize(got + 1);
    data[got] = '\n';
    return data;
}

// Parses every number of the file, floats on v/vn/vt lines and integers
// elsewhere, with the given float converter: the least that any reader of
// the same file must do beyond reading it.
template <class Convert> unsigned long parseEveryNumber(const char* path, Convert convert)
{
    std::vector<char> data = readWholeFile(path);
    const char* p = data.data();
    const char* end = p + data.size() - 1;
    double sum = 0;
    unsigned long integers = 0;
    while (p < end) {
        const char* lineEnd = static_cast<const char*>(memchr(p, '\n', size_t(end - p) + 1));
        bool floats = *p == 'v';
        while (p < lineEnd) {
            char c = *p;
            if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
                if (floats) {
                    float value;
                    const char* next = convert(p + (c == '+'), lineEnd, &value);
                    if (next) {
                        sum += value;
                        p = next;
                        continue;
                    }
                } else {
                    long value;
                    auto result = std::from_chars(p + (c == '+'), lineEnd, value);
                    if (result.ec == std::errc()) {
                        integers += static_cast<unsigned long>(value);
                        p = result.ptr;
                        continue;
                    }
                }
            }
            ++p;
        }
        p = lineEnd + 1;
    }
    return integers + static_cast<unsigned long>(sum);
}

double tarnArrayBytes(const TarnModel* m)
{
    double bytes = 4.0 * 3 * (m->vertexcount + 1);
    if (m->normals)
        bytes += 4.0 * 3 * (m->normalcount + 1);
    if (m->texcoords)
        bytes += 4.0 * 2 * (m->texcoordcount + 1);
    bytes += double(sizeof(TarnTriangle)) * m->trianglecount;
    for (const TarnGroup* g = m->groups; g; g = g->next)
        bytes += 4.0 * g->trianglecount;
    bytes += double(sizeof(TarnMaterial)) * m->materialcount;
    return bytes;
}

std::string directoryOf(const char* path)
{
    std::string p = path;
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

Sample runChild(const std::string& reader, const char* path)
{
    Sample s;
    auto start = std::chrono::steady_clock::now();
    auto stop = start;
    if (reader == "idle") {
        stop = start;
    } else if (reader == "read") {
        std::vector<char> data = readWholeFile(path);
        stop = std::chrono::steady_clock::now();
        s.check = data.size();
    } else if (reader == "from_chars") {
        s.check = parseEveryNumber(path, [](const char* p, const char* e, float* v) {
            auto r = std::from_chars(p, e, *v);
            return r.ec == std::errc() ? r.ptr : nullptr;
        });
        stop = std::chrono::steady_clock::now();
    } else if (reader == "fast_float") {
        s.check = parseEveryNumber(path, [](const char* p, const char* e, float* v) {
            auto r = fast_float::from_chars(p, e, *v);
            return r.ec == std::errc() ? r.ptr : nullptr;
        });
        stop = std::chrono::steady_clock::now();
    } else if (reader == "tarn-real") {
        TarnReadOptions options = tarnDefaultReadOptions();
        options.warning = [](void*, const char*) {};
        TarnModel* model = tarnReadOBJWithOptions(path, &options, nullptr, 0);
        stop = std::chrono::steady_clock::now();
        if (!model) {
            fprintf(stderr, "tarn-real: can't read %s\n", path);
            exit(2);
        }
        s.check = model->trianglecount;
        tarnFreeModel(model);
    } else if (reader.compare(0, 6, "tarn-t") == 0 || reader.compare(0, 11, "tarn-real-t") == 0) {
        // Either reading on N threads: tarn-tN strict, tarn-real-tN real-file.
        bool strict = reader.compare(0, 6, "tarn-t") == 0;
        std::string count = reader.substr(strict ? 6 : 11);
        TarnReadOptions options = tarnDefaultReadOptions();
        options.strict = strict;
        options.threads = count == "all" ? 0 : atoi(count.c_str());
        options.warning = [](void*, const char*) {};
        TarnModel* model = tarnReadOBJWithOptions(path, &options, nullptr, 0);
        stop = std::chrono::steady_clock::now();
        if (!model) {
            fprintf(stderr, "%s: can't read %s\n", reader.c_str(), path);
            exit(2);
        }
        s.check = model->trianglecount;
        tarnFreeModel(model);
    } else if (reader == "tarn") {
        TarnModel* model = tarnReadOBJ(path);
        stop = std::chrono::steady_clock::now();
        s.arrayBytes = tarnArrayBytes(model);
        s.check = model->trianglecount;
        tarnFreeModel(model);
    } else if (reader == "tinyobjloader") {
        tinyobj::attrib_t attrib;
        std::vector<tinyobj::shape_t> shapes;
        std::vector<tinyobj::material_t> materials;
        std::string warn, err;
        std::string dir = directoryOf(path);
        bool ok =
            tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, path, dir.c_str(), true);
        stop = std::chrono::steady_clock::now();
        if (!ok) {
            fprintf(stderr, "tinyobjloader: %s\n", err.c_str());
            exit(2);
        }
        for (const auto& shape : shapes)
            s.check += shape.mesh.num_face_vertices.size();
    } else if (reader == "assimp") {
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(path, 0);
        stop = std::chrono::steady_clock::now();
        if (!scene) {
            fprintf(stderr, "assimp: %s\n", importer.GetErrorString());
            exit(2);
        }
        for (unsigned i = 0; i < scene->mNumMeshes; ++i)
            s.check += scene->mMeshes[i]->mNumFaces;
    } else {
        fprintf(stderr, "unknown reader %s\n", reader.c_str());
        exit(2);
    }
    s.seconds = std::chrono::duration<double>(stop - start).count();
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    s.peakKiB = usage.ru_maxrss;
    return s;
}

// ---- the parent ----

// tarn last; tarn-real, the real-file mode, is compared with it.
const char* const readers[] = {"idle",          "read",         "from_chars",   "fast_float",
                               "tinyobjloader", "assimp",       "tarn-t1",      "tarn-t2",
                               "tarn-t4",       "tarn-t8",      "tarn-tall",    "tarn-real-t1",
                               "tarn-real-t2",  "tarn-real-t4", "tarn-real-t8", "tarn-real-tall",
                               "tarn-real",     "tarn"};
const int readerCount = sizeof readers / sizeof readers[0];

// The reader's fixed block buffer.
const double bufferMiB = 1.0;

Sample spawn(const char* self, const char* reader, const char* path)
{
    int pipefd[2];
    if (pipe(pipefd) != 0) {
        perror("pipe");
        exit(2);
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], STDOUT_FILENO);
        close(pipefd[0]);
        close(pipefd[1]);
        execl(self, self, "--child", reader, path, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipefd[1]);
    std::string text;
    char chunk[512];
    ssize_t got;
    while ((got = read(pipefd[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, size_t(got));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Sample s;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        sscanf(text.c_str(), "%lf %ld %lf %lu", &s.seconds, &s.peakKiB, &s.arrayBytes, &s.check) !=
            4) {
        fprintf(stderr, "read_bench: %s on %s failed (status %d): %s\n", reader, path, status,
                text.c_str());
        exit(1);
    }
    return s;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

const char* baseName(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && strcmp(argv[1], "--child") == 0) {
        Sample s = runChild(argv[2], argv[3]);
        printf("%.9f %ld %.0f %lu\n", s.seconds, s.peakKiB, s.arrayBytes, s.check);
        return 0;
    }
    int runs = 5;
    const char* jsonPath = nullptr;
    double checkRatio = 0, checkThreads = 0;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = atoi(argv[++i]);
        else if (strcmp(argv[i], "--json") == 0 && i + 1 < argc)
            jsonPath = argv[++i];
        else if (strcmp(argv[i], "--check") == 0 && i + 1 < argc)
            checkRatio = atof(argv[++i]);
        else if (strcmp(argv[i], "--check-threads") == 0 && i + 1 < argc)
            checkThreads = atof(argv[++i]);
        else
            files.push_back(argv[i]);
    }
    if (files.empty() || runs < 1) {
        fprintf(stderr,
                "usage: %s [--runs N] [--json FILE] [--check RATIO] [--check-threads RATIO] "
                "MODEL.obj...\n",
                argv[0]);
        return 2;
    }
    const char* self = "/proc/self/exe";

    // samples[file][reader][run]
    std::vector<std::vector<std::vector<Sample>>> samples(
        files.size(), std::vector<std::vector<Sample>>(readerCount));
    for (int run = 0; run < runs; ++run)
        for (size_t f = 0; f < files.size(); ++f)
            for (int r = 0; r < readerCount; ++r)
                samples[f][r].push_back(spawn(self, readers[r], files[f]));

    FILE* json = jsonPath ? fopen(jsonPath, "w") : nullptr;
    if (jsonPath && !json) {
        perror(jsonPath);
        return 2;
    }
    if (json)
        fprintf(json, "{\"runs\": %d, \"buffer_mib\": %.3f, \"files\": [\n", runs, bufferMiB);
    bool failed = false;
    for (size_t f = 0; f < files.size(); ++f) {
        struct stat st;
        stat(files[f], &st);
        double megabytes = double(st.st_size) / 1e6;
        double seconds[readerCount], peakMiB[readerCount];
        for (int r = 0; r < readerCount; ++r) {
            std::vector<double> t, m;
            for (const Sample& s : samples[f][r]) {
                t.push_back(s.seconds);
                m.push_back(double(s.peakKiB) / 1024.0);
            }
            seconds[r] = median(t);
            peakMiB[r] = median(m);
        }
        double idleMiB = peakMiB[0];
        const int tarn = readerCount - 1;
        double arraysMiB = samples[f][tarn][0].arrayBytes / (1024.0 * 1024.0);
        double tarnPeak = peakMiB[tarn] - idleMiB;
        printf("\n%s: %.1f MB, %d runs; tarn's model arrays %.1f MiB, its peak %.2f x (arrays + "
               "read buffer)\n",
               baseName(files[f]), megabytes, runs, arraysMiB, tarnPeak / (arraysMiB + bufferMiB));
        printf("  %-14s %10s %9s %12s %14s\n", "reader", "median ms", "MB/s", "tarn / this",
               "peak MiB above idle");
        for (int r = 1; r < readerCount; ++r)
            printf("  %-14s %10.1f %9.0f %12.3f %14.1f\n", readers[r], seconds[r] * 1e3,
                   megabytes / seconds[r], seconds[tarn] / seconds[r], peakMiB[r] - idleMiB);
        const int real = tarn - 1;
        printf("  real-file mode / strict: %.3f\n", seconds[real] / seconds[tarn]);
        if (json) {
            fprintf(
                json,
                "  {\"file\": \"%s\", \"megabytes\": %.3f, \"arrays_mib\": %.3f, \"readers\": {",
                baseName(files[f]), megabytes, arraysMiB);
            for (int r = 1; r < readerCount; ++r)
                fprintf(json, "%s\"%s\": {\"seconds\": %.6f, \"peak_mib\": %.2f}",
                        r > 1 ? ", " : "", readers[r], seconds[r], peakMiB[r] - idleMiB);
            fprintf(json, "}}%s\n", f + 1 < files.size() ? "," : "");
        }
        const int tinyobj = 4;
        if (checkRatio > 0 && seconds[tarn] > checkRatio * seconds[tinyobj]) {
            fprintf(stderr, "read_bench: %s: tarn took %.2f x tinyobjloader's time (limit %.2f)\n",
                    baseName(files[f]), seconds[tarn] / seconds[tinyobj], checkRatio);
            failed = true;
        }
        if (checkRatio > 0 && tarnPeak > 2 * (arraysMiB + bufferMiB) + 1) {
            fprintf(stderr, "read_bench: %s: tarn's peak memory %.1f MiB, its arrays %.1f MiB\n",
                    baseName(files[f]), tarnPeak, arraysMiB);
            failed = true;
        }
        // Best of the runs: a loaded machine only ever adds time, so the
        // fastest run is the fairest view of what the threads can do.
        if (checkThreads > 0) {
            auto best = [&](const char* name) {
                int r = int(std::find_if(readers, readers + readerCount,
                                         [&](const char* n) { return strcmp(n, name) == 0; }) -
                            readers);
                double b = samples[f][r][0].seconds;
                for (const Sample& s : samples[f][r])
                    b = std::min(b, s.seconds);
                return b;
            };
            for (const char* reading : {"strict", "real-file"}) {
                bool strict = strcmp(reading, "strict") == 0;
                if (!strict && cores() < 3) {
                    printf("  real-file reading: one thread on fewer than three cores\n");
                    continue;
                }
                double one = best(strict ? "tarn-t1" : "tarn-real-t1"),
                       all = best(strict ? "tarn-tall" : "tarn-real-tall");
                printf("  %s reading, all threads / one thread, best of %d: %.3f (limit %.2f)\n",
                       reading, runs, all / one, checkThreads);
                if (all > checkThreads * one) {
                    fprintf(stderr,
                            "read_bench: %s: the %s reading on all threads took %.2f x one "
                            "thread's time (limit %.2f)\n",
                            baseName(files[f]), reading, all / one, checkThreads);
                    failed = true;
                }
            }
        }
    }
    if (json) {
        fprintf(json, "]}\n");
        fclose(json);
    }
    return failed ? 1 : 0;
}
