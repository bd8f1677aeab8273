// model_digest.cpp: one digest of everything a reading gives, per file,
// reading dialect and thread count, so that a change to the readers can be
// shown to read every file as before.
//
//   tarn_model_digest [--staged] FILE...
//
// Reads each file strictly and in the real-file mode, on one thread, on 4
// and on every core ("all"), the threaded readings cut into small chunks so
// that even a tiny file takes the threaded path. Prints one line per file,
// dialect and thread count:
//
//   FILE  strict|real  1|4|all  DIGEST  SUMMARY
//
// DIGEST is FNV-1a 64 over every count, array, triangle, group (in list
// order), material (every field and map), library name, warning and the
// error; SUMMARY is "positions/normals/texcoords/triangles", or "failed",
// and the number of warnings. The file's folder, as given, is cut out of the
// model's path, the error and the warnings, so a file digests the same
// wherever it lies. With --staged, each FILE is a fuzz input (a model,
// optionally followed by its library "m.mtl"), read as the fuzz targets
// stage it.
//
// Exits 1, after a FAULT line on standard error, when a threaded reading
// differs from the reading on one thread, or tarnTryReadOBJ from the strict
// reading; 2 when a file can't be read. A fuzz input that names a file
// outside its folder ("../") is not staged, and only named on standard error.
// Ends with how many of the threaded readings that gave a model were read on
// threads (a file with no place to cut, as an empty one, is read on one).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "checks.h"
#include "harness.h"
#include "internal.h"

namespace {

struct Digest {
    uint64_t value = 1469598103934665603ull;

    void bytes(const void* data, size_t size)
    {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i)
            value = (value ^ p[i]) * 1099511628211ull;
    }
    void number(uint64_t n) { bytes(&n, sizeof n); }
    // Lengths in front keep ("ab", "c") apart from ("a", "bc"); null is not "".
    void text(const char* s)
    {
        number(s ? strlen(s) : ~0ull);
        if (s)
            bytes(s, strlen(s));
    }
    void text(const std::string& s) { text(s.c_str()); }
    void floats(const float* f, size_t count)
    {
        number(f ? count : ~0ull);
        if (f)
            bytes(f, count * sizeof(float));
    }
};

// Cuts every occurrence of folder out of text.
std::string withoutFolder(std::string text, const std::string& folder)
{
    if (folder.empty())
        return text;
    for (size_t at; (at = text.find(folder)) != std::string::npos;)
        text.erase(at, folder.size());
    return text;
}

void digestMap(Digest& d, const TarnTextureMap* given)
{
    // A material without the map is digested as one with the start values.
    static const TarnTextureMap* const none = tarnNewTextureMap(nullptr);
    const TarnTextureMap& map = given ? *given : *none;
    d.text(map.file);
    d.floats(map.offset, 3);
    d.floats(map.scale, 3);
    d.floats(map.turbulence, 3);
    d.floats(&map.bumpmultiplier, 1);
    d.floats(&map.boost, 1);
    d.floats(&map.base, 1);
    d.floats(&map.gain, 1);
    d.floats(&map.resolution, 1);
    for (int n : {map.clamp, map.blendu, map.blendv, map.colorcorrection, int(map.channel)})
        d.number(uint64_t(int64_t(n)));
    d.text(map.type);
    d.number(map.setoptions);
}

// The fields in the order of the record: each colour and the shininess
// alone, the single numbers as one run, then illum; then the maps.
void digestMaterial(Digest& d, const TarnMaterial& m)
{
    unsigned int count;
    const TarnMaterialField* table = tarnMaterialFields(&count);
    std::vector<const TarnMaterialField*> fields;
    for (unsigned int i = 0; i < count; ++i)
        fields.push_back(&table[i]);
    std::sort(fields.begin(), fields.end(),
              [](const TarnMaterialField* a, const TarnMaterialField* b) {
                  return a->offset < b->offset;
              });
    auto at = [&](const TarnMaterialField* field) {
        return reinterpret_cast<const char*>(&m) + field->offset;
    };
    d.text(m.name);
    std::vector<float> scalars;
    const TarnMaterialField* illum = nullptr;
    for (const TarnMaterialField* field : fields) {
        if (field->kind == TARN_FIELD_INTEGER)
            illum = field;
        else if (field->kind == TARN_FIELD_NUMBER || field->kind == TARN_FIELD_OPACITY)
            scalars.push_back(*reinterpret_cast<const float*>(at(field)));
        else
            d.floats(reinterpret_cast<const float*>(at(field)), field->count);
    }
    d.floats(scalars.data(), scalars.size());
    d.number(uint64_t(int64_t(*reinterpret_cast<const int*>(at(illum)))));
    d.number(m.setfields);
    d.text(m.library);
    const TarnMapField* maps = tarnMapFields(&count);
    for (unsigned int i = 0; i < count; ++i)
        digestMap(d, tarnMaterialMap(&m, &maps[i]));
}

void digestModel(Digest& d, const TarnModel* model, const std::string& folder)
{
    d.text(withoutFolder(model->path, folder));
    d.text(model->mtllib);
    d.number(model->mtllibcount);
    for (unsigned int i = 0; model->mtllibs && i < model->mtllibcount; ++i)
        d.text(model->mtllibs[i]);
    for (unsigned int count :
         {model->vertexcount, model->normalcount, model->texcoordcount, model->facetnormcount,
          model->trianglecount, model->materialcount, model->groupcount})
        d.number(count);
    d.floats(model->vertices, 3 * (size_t(model->vertexcount) + 1));
    d.floats(model->colors, 3 * (size_t(model->vertexcount) + 1));
    d.floats(model->normals, 3 * (size_t(model->normalcount) + 1));
    d.floats(model->texcoords, 2 * (size_t(model->texcoordcount) + 1));
    d.floats(model->facetnorms, 3 * (size_t(model->facetnormcount) + 1));
    std::vector<unsigned int> materials(model->trianglecount);
    tarnTriangleMaterials(model, materials.data());
    for (unsigned int i = 0; i < model->trianglecount; ++i) {
        const TarnTriangle& t = model->triangles[i];
        const unsigned int fields[] = {
            t.vertexidx[0],   t.vertexidx[1], t.vertexidx[2],   t.normalidx[0],
            t.normalidx[1],   t.normalidx[2], t.texcoordidx[0], t.texcoordidx[1],
            t.texcoordidx[2], t.facetnormidx, materials[i],     tarn::smoothingOf(model, i),
        };
        d.bytes(fields, sizeof fields);
    }
    for (const TarnGroup* group = model->groups; group; group = group->next) {
        d.text(group->name);
        d.number(group->trianglecount);
        if (group->trianglecount)
            d.bytes(group->triangleidx, group->trianglecount * sizeof(unsigned int));
        d.number(group->material);
    }
    d.number(model->materials != nullptr);
    for (unsigned int i = 0; model->materials && i < model->materialcount; ++i)
        digestMaterial(d, model->materials[i]);
    d.floats(model->origin, 3);
    // Polylines and points only where a model has them, so that every other
    // digest stays as it was.
    if (!model->lines && !model->points)
        return;
    d.number(model->linecount);
    d.number(model->pointcount);
    d.number(model->elementcornercount);
    if (model->lines)
        d.bytes(model->lines, model->linecount * sizeof(TarnElement));
    if (model->points)
        d.bytes(model->points, model->pointcount * sizeof(TarnElement));
    d.bytes(model->elementvertices, model->elementcornercount * sizeof(unsigned int));
    d.number(model->elementtexcoords != nullptr);
    if (model->elementtexcoords)
        d.bytes(model->elementtexcoords, model->elementcornercount * sizeof(unsigned int));
}

struct Outcome {
    uint64_t digest, modelDigest; // modelDigest leaves out the warnings
    std::string summary;
};

Outcome digestReading(const fuzz::Reading& reading, const std::string& folder)
{
    Digest model;
    model.text(withoutFolder(reading.error, folder));
    model.number(reading.model != nullptr);
    if (reading.model)
        digestModel(model, reading.model, folder);
    Digest all = model;
    all.number(reading.warnings.size());
    for (const std::string& warning : reading.warnings)
        all.text(withoutFolder(warning, folder));

    const TarnModel* m = reading.model;
    std::string summary =
        m ? std::to_string(m->vertexcount) + "/" + std::to_string(m->normalcount) + "/" +
                std::to_string(m->texcoordcount) + "/" + std::to_string(m->trianglecount)
          : "failed";
    summary += " " + std::to_string(reading.warnings.size()) + "w";
    return {all.value, model.value, summary};
}

// The chunks a threaded reading is cut into: a few for 4 threads, many for
// all, so that a small fixture is cut too and a large model not too finely.
size_t chunkBytes(const std::string& path, int threads)
{
    struct stat st;
    size_t size = stat(path.c_str(), &st) == 0 ? size_t(st.st_size) : 0;
    return threads == 4 ? size / 7 + 1 : size / 61 + 1;
}

// Threaded readings that gave a model, and those of them that were read on
// threads: a strict reading on threads reports its progress once, between
// its passes; on one thread, only every 4 MiB of its one sweep.
unsigned long threadedReadings = 0, readOnThreads = 0;

void countBetweenPasses(void* user, unsigned long long done, unsigned long long total)
{
    *static_cast<unsigned long*>(user) += done < total;
}

fuzz::Reading readOn(const std::string& path, int threads, bool strict)
{
    if (threads == 1)
        return fuzz::readWith(path, 1, strict);
    unsigned long reports = 0, before = tarn::realReadsOnThreads();
    tarn::setReadChunkBytes(chunkBytes(path, threads));
    fuzz::Reading reading = fuzz::readWith(path, threads, strict, countBetweenPasses, &reports);
    tarn::setReadChunkBytes(0);
    if (reading.model) {
        ++threadedReadings;
        readOnThreads += strict ? reports == 1 : tarn::realReadsOnThreads() > before;
    }
    return reading;
}

// tarnTryReadOBJ, on the threads that TARN_THREADS gives it.
fuzz::Reading tryRead(const std::string& path, int threads)
{
    setenv("TARN_THREADS", std::to_string(threads).c_str(), 1);
    tarn::setReadChunkBytes(threads == 1 ? 0 : chunkBytes(path, threads));
    char error[512] = "";
    fuzz::Reading reading;
    reading.model = tarnTryReadOBJ(path.c_str(), error, sizeof error);
    reading.error = error;
    tarn::setReadChunkBytes(0);
    unsetenv("TARN_THREADS");
    return reading;
}

void release(fuzz::Reading& reading)
{
    if (reading.model)
        tarnFreeModel(reading.model);
    reading.model = nullptr;
}

const char* label(int threads)
{
    return threads == 1 ? "1" : threads == 4 ? "4" : "all";
}

// Prints the lines of one file; false when a reading differs where it must not.
bool digestFile(FILE* out, const std::string& name, const std::string& path)
{
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    bool sound = true;
    for (bool strict : {true, false}) {
        const char* dialect = strict ? "strict" : "real";
        fuzz::Reading one = readOn(path, 1, strict);
        Outcome first = digestReading(one, folder);
        for (int threads : {1, 4, 0}) {
            fuzz::Reading many = threads == 1 ? fuzz::Reading{} : readOn(path, threads, strict);
            Outcome outcome = threads == 1 ? first : digestReading(many, folder);
            fprintf(out, "%s\t%s\t%s\t%016llx\t%s\n", name.c_str(), dialect, label(threads),
                    (unsigned long long)outcome.digest, outcome.summary.c_str());
            if (outcome.digest != first.digest) {
                fprintf(stderr, "FAULT: %s (%s): %s threads read otherwise than 1: %s\n",
                        name.c_str(), dialect, label(threads),
                        fuzz::readingDifference(one, many).c_str());
                sound = false;
            }
            if (strict) {
                fuzz::Reading tried = tryRead(path, threads);
                if (digestReading(tried, folder).modelDigest != outcome.modelDigest) {
                    fprintf(stderr,
                            "FAULT: %s: tarnTryReadOBJ on %s threads reads otherwise than the "
                            "strict reading: %s\n",
                            name.c_str(), label(threads),
                            fuzz::readingDifference(tried, threads == 1 ? one : many).c_str());
                    sound = false;
                }
                release(tried);
            }
            release(many);
        }
        release(one);
    }
    return sound;
}

std::string readBytes(const std::string& path, bool* ok)
{
    std::ifstream in(path, std::ios::binary);
    *ok = bool(in);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv)
{
    // tarnTryReadOBJ prints its missing materials on standard output: the
    // lines go to a copy of it, the library's to /dev/null.
    int copy = dup(1);
    FILE* out = copy >= 0 ? fdopen(copy, "w") : nullptr;
    int null = open("/dev/null", O_WRONLY);
    if (!out || null < 0 || dup2(null, 1) < 0) {
        perror("tarn_model_digest");
        return 2;
    }
    close(null);

    bool staged = false, sound = true;
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (name == "--staged") {
            staged = true;
            continue;
        }
        std::string path = name;
        if (staged) {
            bool ok;
            std::string input = readBytes(name, &ok);
            if (!ok || !fuzz::stageModel(reinterpret_cast<const uint8_t*>(input.data()),
                                         input.size(), &path)) {
                if (ok) {
                    fprintf(stderr,
                            "tarn_model_digest: %s: names a file outside its folder: "
                            "not read\n",
                            name.c_str());
                } else {
                    fprintf(stderr, "tarn_model_digest: %s: can't be read\n", name.c_str());
                    status = 2;
                }
                continue;
            }
        }
        sound = digestFile(out, name, path) && sound;
    }
    if (threadedReadings)
        fprintf(stderr, "tarn_model_digest: %lu of %lu threaded readings were read on threads\n",
                readOnThreads, threadedReadings);
    if (fclose(out) != 0) {
        perror("tarn_model_digest: standard output");
        return 2;
    }
    return !sound ? 1 : status;
}
