// fuzz_threads.cpp: the strict reading on several threads, cut into tiny
// chunks, against the same reading on one: the same model, warnings and
// first error for every input.
#include "harness.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../src/internal.h"

namespace {

struct Reading {
    TarnModel* model;
    std::string error;
    std::vector<std::string> warnings;
};

Reading readOn(const std::string& path, int threads)
{
    Reading reading;
    TarnReadOptions options = tarnDefaultReadOptions();
    options.strict = 1;
    options.threads = threads;
    options.warning = [](void* user, const char* message) {
        static_cast<std::vector<std::string>*>(user)->push_back(message);
    };
    options.warninguser = &reading.warnings;
    char error[512] = "";
    reading.model = tarnReadOBJWithOptions(path.c_str(), &options, error, sizeof error);
    reading.error = error;
    return reading;
}

bool sameBytes(const void* a, const void* b, size_t bytes)
{
    return (!a && !b) || (a && b && memcmp(a, b, bytes) == 0);
}

bool sameText(const char* a, const char* b)
{
    return (!a && !b) || (a && b && strcmp(a, b) == 0);
}

bool sameModel(const TarnModel* a, const TarnModel* b)
{
    if (a->vertexcount != b->vertexcount || a->normalcount != b->normalcount ||
        a->texcoordcount != b->texcoordcount || a->trianglecount != b->trianglecount ||
        a->groupcount != b->groupcount || a->materialcount != b->materialcount ||
        !sameText(a->mtllib, b->mtllib))
        return false;
    if (!sameBytes(a->vertices, b->vertices, 3 * sizeof(float) * (size_t(a->vertexcount) + 1)) ||
        (a->normalcount &&
         !sameBytes(a->normals, b->normals, 3 * sizeof(float) * (size_t(a->normalcount) + 1))) ||
        (a->texcoordcount && !sameBytes(a->texcoords, b->texcoords,
                                        2 * sizeof(float) * (size_t(a->texcoordcount) + 1))) ||
        !sameBytes(a->triangles, b->triangles, sizeof(TarnTriangle) * a->trianglecount))
        return false;
    for (unsigned i = 0; i < a->materialcount; ++i)
        if (!sameText(a->materials[i].name, b->materials[i].name))
            return false;
    const TarnGroup* g = a->groups;
    const TarnGroup* h = b->groups;
    for (; g && h; g = g->next, h = h->next)
        if (!sameText(g->name, h->name) || g->material != h->material ||
            g->trianglecount != h->trianglecount ||
            !sameBytes(g->triangleidx, h->triangleidx, sizeof(unsigned) * g->trianglecount))
            return false;
    return !g && !h;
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
    Reading one = readOn(path, 1);
    tarn::setReadChunkBytes(1 + size % 61);
    Reading many = readOn(path, 4);
    tarn::setReadChunkBytes(0);
    fuzz::require(one.error == many.error, "threads give another error");
    fuzz::require(one.warnings == many.warnings, "threads give other warnings");
    fuzz::require(!one.model == !many.model, "threads read what one thread refuses, or refuse");
    if (one.model)
        fuzz::require(sameModel(one.model, many.model), "threads read another model");
    if (one.model)
        tarnFreeModel(one.model);
    if (many.model)
        tarnFreeModel(many.model);
    return 0;
}
