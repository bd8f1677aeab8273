// model.cpp: releasing models, groups and materials, and the failures that end a read.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "require.h"

static_assert(sizeof(TarnTriangle) == 40, "a triangle holds its ten indices and nothing else");

namespace tarn {

// Formats twice: once to measure, once to write. The earlier message is freed only after that, so
// an argument may point into a heap message being replaced. failure->message must be null, heap
// memory or fallback on entry.
void fail(Failure* failure, bool toStdout, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // vsnprintf uses up the argument list it is given, so the second pass needs its own copy,
    // taken before the first.
    va_list again;
    va_copy(again, args);
    int size = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    char* message = size < 0 ? nullptr : static_cast<char*>(malloc(size_t(size) + 1));
    if (message)
        vsnprintf(message, size_t(size) + 1, format, again);
    else
        vsnprintf(failure->fallback, sizeof failure->fallback, format, again);
    va_end(again);
    // fallback is part of the Failure itself and must never reach free.
    if (failure->message != failure->fallback)
        free(failure->message);
    failure->message = message ? message : failure->fallback;
    failure->toStdout = toStdout;
    failure->line = 0;
}

// Needs a message that fail() has set; it is not released, as the process ends here.
void dieWith(Failure* failure)
{
    fprintf(failure->toStdout ? stdout : stderr, "%s\n", failure->message);
    exit(1);
}

// The message is released even when error is null or errorsize is 0.
void handOver(Failure* failure, char* error, size_t errorsize)
{
    if (error && errorsize) {
        // strncpy leaves out the terminator when the message fills the space, so the next line
        // writes it: "memory" with an errorsize of 4 becomes "mem".
        strncpy(error, failure->message, errorsize - 1);
        error[errorsize - 1] = '\0';
    }
    if (failure->message != failure->fallback)
        free(failure->message);
    failure->message = nullptr;
    // fail() leaves this flag alone, so it is cleared here before the Failure is used again.
    failure->outOfMemory = false;
}

TarnGroup* addGroup(TarnModel* model, char* ownedName)
{
    // Taking a null name as a failure lets a caller pass strdup's result straight in, as
    // tarnGetOrAddGroup does.
    TarnGroup* group = ownedName ? static_cast<TarnGroup*>(malloc(sizeof(TarnGroup))) : nullptr;
    if (!group) {
        free(ownedName);
        return nullptr;
    }
    group->name = ownedName;
    group->trianglecount = 0;
    group->triangleidx = nullptr;
    group->material = 0;
    group->next = model->groups;
    model->groups = group;
    ++model->groupcount;
    return group;
}

void* allocArray(size_t count, size_t size)
{
    // A count of 0 is raised to 1 because calloc may answer 0 with null, which would look like
    // memory running out. calloc itself refuses a product that overflows.
    return calloc(count ? count : 1, size);
}

void* allocUncleared(size_t count, size_t size)
{
    if (count == 0)
        count = 1;
    // malloc sees only the product, which could wrap to a small number, so the size is checked by
    // division first.
    if (size && count > SIZE_MAX / size)
        return nullptr;
    return malloc(count * size);
}

} // namespace tarn

using namespace tarn;

// Members left null are fine, but the others must be heap memory that this model alone owns, and
// the counts must match their tables.
void tarnFreeModel(TarnModel* model)
{
    TARN_REQUIRE(model);
    free(model->path);
    free(model->mtllib);
    free(model->vertices);
    free(model->normals);
    free(model->texcoords);
    free(model->facetnorms);
    free(model->triangles);
    freeMaterials(model->materials, model->materialcount);
    while (model->groups) {
        TarnGroup* group = model->groups;
        // The next pointer is read before the group that holds it is freed.
        model->groups = group->next;
        free(group->name);
        free(group->triangleidx);
        free(group);
    }
    free(model->colors);
    for (unsigned int i = 0; model->mtllibs && i < model->mtllibcount; ++i)
        free(model->mtllibs[i]);
    free(model->mtllibs);
    free(model->trianglematerials);
    free(model->trianglesmoothing);
    free(model->lines);
    free(model->points);
    free(model->elementvertices);
    free(model->elementtexcoords);
    free(model);
}

// triangle is an index into the model's triangles, not a position in the group's list, and must be
// below trianglecount.
unsigned int tarnTriangleMaterial(const TarnModel* model, const TarnGroup* group,
                                  unsigned int triangle)
{
    TARN_REQUIRE(model);
    TARN_REQUIRE(group);
    return materialOf(model, group, triangle, trianglesCarryMaterials(model, group));
}

// materials needs room for trianglecount entries. The first loop gives every triangle its own
// material, or 0 when that is missing or out of range, which covers triangles in no group. The
// groups then overwrite theirs; for a triangle in two groups, the later one in the list wins.
void tarnTriangleMaterials(const TarnModel* model, unsigned int* materials)
{
    TARN_REQUIRE(model);
    TARN_REQUIRE(materials || !model->trianglecount);
    const unsigned int* kept = model->trianglematerials;
    for (unsigned int t = 0; t < model->trianglecount; ++t)
        materials[t] = kept && kept[t] < model->materialcount ? kept[t] : 0;
    for (const TarnGroup* group = model->groups; group; group = group->next) {
        // Decided once per group: if the first triangle's material differs from the group's, all
        // its triangles get the group's.
        bool perTriangle = trianglesCarryMaterials(model, group);
        for (unsigned int i = 0; i < group->trianglecount; ++i) {
            unsigned int t = group->triangleidx[i];
            if (t < model->trianglecount)
                materials[t] = materialOf(model, group, t, perTriangle);
        }
    }
}

// addGroup puts new groups at the head, so of two with the same name the one added last is found.
TarnGroup* tarnLookupGroup(TarnModel* model, const char* name)
{
    TARN_REQUIRE(model);
    for (TarnGroup* group = model->groups; group; group = group->next)
        if (strcmp(group->name, name) == 0)
            return group;
    return nullptr;
}

// Null comes back only when memory runs out.
TarnGroup* tarnGetOrAddGroup(TarnModel* model, const char* name)
{
    TarnGroup* group = tarnLookupGroup(model, name);
    return group ? group : addGroup(model, strdup(name));
}

// 0 is both the first material's index and the answer for no match; only the printed line tells
// them apart.
unsigned int tarnFindMaterial(TarnModel* model, const char* name)
{
    for (unsigned int i = 0; model->materials && i < model->materialcount; ++i)
        if (strcmp(model->materials[i].name, name) == 0)
            return i;
    printf("tarnFindMaterial():  can't find material \"%s\".\n", name);
    return 0;
}

// Keeps the last slash: "a/b.obj" gives "a/", and "b.obj" gives an empty string. The caller frees
// the copy, which is null when memory runs out.
char* tarnDirPrefix(const char* path)
{
    char* prefix = strdup(path);
    if (!prefix)
        return nullptr;
    char* slash = strrchr(prefix, '/');
    if (slash)
        slash[1] = '\0';
    else
        prefix[0] = '\0';
    return prefix;
}
