// read_bench.cpp: times tarnReadOBJ beside tinyobjloader, assimp and two floors, in child
// processes.
//
// usage: tarn_read_bench [--runs N] [--json FILE] [--check RATIO] [--check-threads RATIO]
//                        MODEL.obj...
//        tarn_read_bench --onecore [--runs N] [--json FILE] [--cpu N] [--count-mb MB]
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
//
// With --onecore, every child is pinned to one CPU (--cpu, else the last
// this process may use) and tarn reads on one thread: the strict reading
// (tarnTryReadOBJ) and the real-file one (tarnReadOBJWithOptions, default
// options) beside tinyobjloader and assimp. Beside the median times it
// gives, for the files of at most --count-mb megabytes (default 30, 0 for
// none), the instructions of one read under callgrind per byte of the file,
// and each reader's peak memory above an idle child per triangle of the
// model, beside the bytes of the model's arrays per triangle. A reader that
// fails on a file is left out of that file's table.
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
#include <valgrind/callgrind.h>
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
    if (m->colors)
        bytes += 4.0 * 3 * (m->vertexcount + 1);
    if (m->normals)
        bytes += 4.0 * 3 * (m->normalcount + 1);
    if (m->texcoords)
        bytes += 4.0 * 2 * (m->texcoordcount + 1);
    bytes += double(sizeof(TarnTriangle)) * m->trianglecount;
    if (m->trianglematerials)
        bytes += 4.0 * m->trianglecount;
    if (m->trianglesmoothing)
        bytes += 4.0 * m->trianglecount;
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

// The read's end; under callgrind (--collect-atstart=no), what lies between
// the two toggles is all that is counted.
std::chrono::steady_clock::time_point stopClock()
{
    auto now = std::chrono::steady_clock::now();
    CALLGRIND_TOGGLE_COLLECT;
    return now;
}

Sample runChild(const std::string& reader, const char* path)
{
    Sample s;
    CALLGRIND_TOGGLE_COLLECT;
    auto start = std::chrono::steady_clock::now();
    auto stop = start;
    if (reader == "idle") {
        stopClock();
    } else if (reader == "read") {
        std::vector<char> data = readWholeFile(path);
        stop = stopClock();
        s.check = data.size();
    } else if (reader == "from_chars") {
        s.check = parseEveryNumber(path, [](const char* p, const char* e, float* v) {
            auto r = std::from_chars(p, e, *v);
            return r.ec == std::errc() ? r.ptr : nullptr;
        });
        stop = stopClock();
    } else if (reader == "fast_float") {
        s.check = parseEveryNumber(path, [](const char* p, const char* e, float* v) {
            auto r = fast_float::from_chars(p, e, *v);
            return r.ec == std::errc() ? r.ptr : nullptr;
        });
        stop = stopClock();
    } else if (reader == "tarn-real") {
        TarnReadOptions options = tarnDefaultReadOptions();
        options.warning = [](void*, const char*) {};
        char error[256];
        TarnModel* model = tarnReadOBJWithOptions(path, &options, error, sizeof error);
        stop = stopClock();
        if (!model) {
            fprintf(stderr, "tarn-real: %s\n", error);
            exit(2);
        }
        s.arrayBytes = tarnArrayBytes(model);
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
        stop = stopClock();
        if (!model) {
            fprintf(stderr, "%s: can't read %s\n", reader.c_str(), path);
            exit(2);
        }
        s.check = model->trianglecount;
        tarnFreeModel(model);
    } else if (reader == "tarn-strict") {
        char error[256];
        TarnModel* model = tarnTryReadOBJ(path, error, sizeof error);
        stop = stopClock();
        if (!model) {
            fprintf(stderr, "tarn-strict: %s\n", error);
            exit(2);
        }
        s.arrayBytes = tarnArrayBytes(model);
        s.check = model->trianglecount;
        tarnFreeModel(model);
    } else if (reader == "tarn") {
        TarnModel* model = tarnReadOBJ(path);
        stop = stopClock();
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
        stop = stopClock();
        if (!ok) {
            fprintf(stderr, "tinyobjloader: %s\n", err.c_str());
            exit(2);
        }
        for (const auto& shape : shapes)
            s.check += shape.mesh.num_face_vertices.size();
    } else if (reader == "assimp") {
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(path, 0);
        stop = stopClock();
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

// How a child runs: pinned to one CPU on one thread of tarn's, and under
// callgrind.
struct Launch {
    int cpu = -1;
    std::string callgrindOut;
};

// Runs one child; false, with its status and output on standard error, when
// it fails.
bool trySpawn(const char* self, const char* reader, const char* path, const Launch& how, Sample* s)
{
    int pipefd[2];
    if (pipe(pipefd) != 0) {
        perror("pipe");
        exit(2);
    }
    std::string outFile = "--callgrind-out-file=" + how.callgrindOut;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], STDOUT_FILENO);
        close(pipefd[0]);
        close(pipefd[1]);
        if (how.cpu >= 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(how.cpu, &set);
            if (sched_setaffinity(0, sizeof set, &set) != 0) {
                perror("read_bench: sched_setaffinity");
                _exit(126);
            }
            setenv("TARN_THREADS", "1", 1);
        }
        if (how.callgrindOut.empty())
            execl(self, self, "--child", reader, path, static_cast<char*>(nullptr));
        else
            execlp("valgrind", "valgrind", "-q", "--tool=callgrind", "--collect-atstart=no",
                   outFile.c_str(), self, "--child", reader, path, static_cast<char*>(nullptr));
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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        sscanf(text.c_str(), "%lf %ld %lf %lu", &s->seconds, &s->peakKiB, &s->arrayBytes,
               &s->check) != 4) {
        fprintf(stderr, "read_bench: %s on %s failed (status %d): %s\n", reader, path, status,
                text.c_str());
        return false;
    }
    return true;
}

Sample spawn(const char* self, const char* reader, const char* path)
{
    Sample s;
    if (!trySpawn(self, reader, path, Launch(), &s))
        exit(1);
    return s;
}

// The total instructions of a callgrind output file, 0 when it has none.
double callgrindTotal(const std::string& file)
{
    FILE* f = fopen(file.c_str(), "r");
    if (!f)
        return 0;
    double summary = 0, totals = 0;
    char line[512];
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "summary:", 8) == 0)
            summary = atof(line + 8);
        else if (strncmp(line, "totals:", 7) == 0)
            totals = atof(line + 7);
    }
    fclose(f);
    return totals > 0 ? totals : summary;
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

// ---- one core ----

const char* const oneCoreReaders[] = {"idle", "tinyobjloader", "assimp", "tarn-strict",
                                      "tarn-real"};
const int oneCoreCount = sizeof oneCoreReaders / sizeof oneCoreReaders[0];

int lastCpu()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    int last = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set))
                last = c;
    return last;
}

int oneCore(const char* self, const std::vector<const char*>& files, int runs, const char* jsonPath,
            int cpu, double countMB)
{
    if (cpu < 0)
        cpu = lastCpu();
    Launch pinned;
    pinned.cpu = cpu;
    const size_t n = files.size();
    // samples[file][reader][run]; a reader that failed once is not run again on that file.
    std::vector<std::vector<std::vector<Sample>>> samples(
        n, std::vector<std::vector<Sample>>(oneCoreCount));
    std::vector<std::vector<bool>> ok(n, std::vector<bool>(oneCoreCount, true));
    for (int run = 0; run < runs; ++run)
        for (size_t f = 0; f < n; ++f)
            for (int r = 0; r < oneCoreCount; ++r) {
                Sample s;
                if (!ok[f][r])
                    continue;
                if (trySpawn(self, oneCoreReaders[r], files[f], pinned, &s))
                    samples[f][r].push_back(s);
                else if (r == 0)
                    exit(1);
                else
                    ok[f][r] = false;
            }

    // Instructions, counted after the timed runs so that callgrind's children
    // slow none of them.
    std::vector<double> megabytes(n);
    std::vector<bool> counted(n, false);
    std::vector<std::vector<double>> instructions(n, std::vector<double>(oneCoreCount, 0));
    bool valgrind = countMB > 0 && system("valgrind --version >/dev/null 2>&1") == 0;
    if (countMB > 0 && !valgrind)
        printf("valgrind is missing: no instruction counts\n");
    const char* tmp = getenv("TMPDIR");
    std::string outFile = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarn-read-bench-" +
                          std::to_string(getpid()) + ".callgrind";
    for (size_t f = 0; f < n; ++f) {
        struct stat st;
        stat(files[f], &st);
        megabytes[f] = double(st.st_size) / 1e6;
        if (!valgrind || megabytes[f] > countMB)
            continue;
        counted[f] = true;
        Launch counting = pinned;
        counting.callgrindOut = outFile;
        for (int r = 1; r < oneCoreCount; ++r) {
            Sample s;
            if (ok[f][r] && trySpawn(self, oneCoreReaders[r], files[f], counting, &s))
                instructions[f][r] = callgrindTotal(outFile);
            unlink(outFile.c_str());
        }
    }

    FILE* json = jsonPath ? fopen(jsonPath, "w") : nullptr;
    if (jsonPath && !json) {
        perror(jsonPath);
        return 2;
    }
    if (json)
        fprintf(json, "{\"runs\": %d, \"cpu\": %d, \"count_mb\": %g, \"files\": [\n", runs, cpu,
                countMB);
    const int tinyobj = 1, strict = 3, real = 4;
    for (size_t f = 0; f < n; ++f) {
        double seconds[oneCoreCount], peakKiB[oneCoreCount];
        for (int r = 0; r < oneCoreCount; ++r) {
            std::vector<double> t, m;
            for (const Sample& s : samples[f][r]) {
                t.push_back(s.seconds);
                m.push_back(double(s.peakKiB));
            }
            seconds[r] = t.empty() ? 0 : median(t);
            peakKiB[r] = m.empty() ? 0 : median(m);
        }
        // Every reader's memory is put against the one model's triangles; a
        // reader that keeps polygons counts fewer faces.
        int model = ok[f][strict] ? strict : ok[f][real] ? real : tinyobj;
        unsigned long triangles = ok[f][model] ? samples[f][model][0].check : 0;
        double perTriangle = triangles ? 1.0 / double(triangles) : 0;
        printf("\n%s: %.1f MB, %lu triangles, %d runs on CPU %d, one thread; %s\n",
               baseName(files[f]), megabytes[f], triangles, runs, cpu,
               counted[f] ? "instructions counted" : "instructions not counted");
        printf("  %-14s %10s %9s %16s %12s %11s %13s\n", "reader", "median ms", "MB/s",
               "/ tinyobjloader", "instr/byte", "peak B/tri", "arrays B/tri");
        if (json)
            fprintf(json,
                    "  {\"file\": \"%s\", \"megabytes\": %.3f, \"triangles\": %lu, \"counted\": "
                    "%s, \"readers\": {",
                    baseName(files[f]), megabytes[f], triangles, counted[f] ? "true" : "false");
        bool first = true;
        for (int r = 1; r < oneCoreCount; ++r) {
            if (!ok[f][r]) {
                printf("  %-14s failed\n", oneCoreReaders[r]);
                continue;
            }
            double peakBytes = (peakKiB[r] - peakKiB[0]) * 1024.0;
            double arrays = samples[f][r][0].arrayBytes;
            double perByte = instructions[f][r] / (megabytes[f] * 1e6);
            char ratio[32] = "", ir[32] = "", arr[32] = "";
            if (ok[f][tinyobj])
                snprintf(ratio, sizeof ratio, "%.3f", seconds[r] / seconds[tinyobj]);
            if (instructions[f][r] > 0)
                snprintf(ir, sizeof ir, "%.1f", perByte);
            if (arrays > 0)
                snprintf(arr, sizeof arr, "%.1f", arrays * perTriangle);
            printf("  %-14s %10.1f %9.0f %15s %12s %11.1f %13s\n", oneCoreReaders[r],
                   seconds[r] * 1e3, megabytes[f] / seconds[r], ratio, ir, peakBytes * perTriangle,
                   arr);
            if (json) {
                fprintf(json, "%s\"%s\": {\"seconds\": %.6f, \"peak_bytes\": %.0f",
                        first ? "" : ", ", oneCoreReaders[r], seconds[r], peakBytes);
                if (instructions[f][r] > 0)
                    fprintf(json, ", \"instructions\": %.0f", instructions[f][r]);
                if (arrays > 0)
                    fprintf(json, ", \"arrays_bytes\": %.0f", arrays);
                fprintf(json, "}");
            }
            first = false;
        }
        if (ok[f][strict] && ok[f][real])
            printf("  real-file / strict: %.3f\n", seconds[real] / seconds[strict]);
        if (json)
            fprintf(json, "}}%s\n", f + 1 < n ? "," : "");
    }
    if (json) {
        fprintf(json, "]}\n");
        fclose(json);
    }
    return 0;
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
    bool oneCoreOnly = false;
    int cpu = -1;
    double countMB = 30;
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
        else if (strcmp(argv[i], "--onecore") == 0)
            oneCoreOnly = true;
        else if (strcmp(argv[i], "--cpu") == 0 && i + 1 < argc)
            cpu = atoi(argv[++i]);
        else if (strcmp(argv[i], "--count-mb") == 0 && i + 1 < argc)
            countMB = atof(argv[++i]);
        else
            files.push_back(argv[i]);
    }
    if (files.empty() || runs < 1) {
        fprintf(stderr,
                "usage: %s [--runs N] [--json FILE] [--check RATIO] [--check-threads RATIO] "
                "MODEL.obj...\n"
                "       %s --onecore [--runs N] [--json FILE] [--cpu N] [--count-mb MB] "
                "MODEL.obj...\n",
                argv[0], argv[0]);
        return 2;
    }
    // The program's own path, which valgrind can start too.
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        perror("/proc/self/exe");
        return 2;
    }
    self[length] = '\0';
    if (oneCoreOnly)
        return oneCore(self, files, runs, jsonPath, cpu, countMB);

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
