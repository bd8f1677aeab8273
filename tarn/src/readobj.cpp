// readobj.cpp: reading OBJ files into models, in a counting and a filling pass.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/mman.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <new>
#include <unordered_map>

#include "internal.h"
#include "scanner.h"

namespace tarn {

namespace {

// The corner pattern of a face, decided by its first corner.
enum Form { POSITION, POSITION_TEXCOORD, POSITION_NORMAL, POSITION_TEXCOORD_NORMAL };

// The working numbers of a face, as written in the file.
struct Corner {
    int64_t vertex, texcoord, normal;
};

// Reads one corner with the form's pattern ("%d", "%d/%d", "%d//%d",
// "%d/%d/%d") from *p, stopping at the first part that does not match.
// Returns how many numbers it read; the numbers not read keep their values.
// Without Value it only moves past them.
template <Form F, bool Value = true>
__attribute__((always_inline)) inline int scanCorner(const char** p, Corner* corner)
{
    if (!parseInteger<Value>(p, &corner->vertex))
        return 0;
    if (F == POSITION || **p != '/')
        return 1;
    ++*p;
    if (F == POSITION_NORMAL) {
        if (**p != '/')
            return 1;
        ++*p;
        return parseInteger<Value>(p, &corner->normal) ? 2 : 1;
    }
    if (!parseInteger<Value>(p, &corner->texcoord))
        return 1;
    if (F == POSITION_TEXCOORD || **p != '/')
        return 2;
    ++*p;
    return parseInteger<Value>(p, &corner->normal) ? 3 : 2;
}

bool hasDoubleSlash(Word word)
{
#ifdef __SSE2__
    if (word.size() <= 32) { // the common case, in two loads (the buffer's padding allows it)
        const __m128i slash = _mm_set1_epi8('/');
        __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(word.begin));
        __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(word.begin + 16));
        uint64_t slashes = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(low, slash))) |
                           uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(high, slash)))) << 16;
        slashes &= (uint64_t(1) << word.size()) - 1;
        return (slashes & (slashes >> 1)) != 0;
    }
#endif
    for (const char* p = word.begin; p + 1 < word.end; ++p)
        if (p[0] == '/' && p[1] == '/')
            return true;
    return false;
}

// The form of a face, from its first word, and the numbers of that corner.
template <bool Value> Form findForm(Word word, Corner* corner)
{
    const char* p = word.begin;
    if (hasDoubleSlash(word)) {
        scanCorner<POSITION_NORMAL, Value>(&p, corner);
        return POSITION_NORMAL;
    }
    // The full pattern reads what the shorter ones would read, and stops.
    int numbers = scanCorner<POSITION_TEXCOORD_NORMAL, Value>(&p, corner);
    if (numbers == 3)
        return POSITION_TEXCOORD_NORMAL;
    if (numbers == 2)
        return POSITION_TEXCOORD;
    return POSITION;
}

inline bool startsNumber(const char* p)
{
    if (*p == '+' || *p == '-')
        ++p;
    return unsigned(*p - '0') <= 9;
}

std::string_view cString(Word word)
{
    return std::string_view(word.begin, strnlen(word.begin, word.size()));
}

// Everything one pass keeps while it walks the file.
struct Pass {
    TarnModel* model = nullptr;
    Scanner* scanner = nullptr;
    Failure* failure = nullptr;
    TarnGroup* group = nullptr;
    std::unordered_map<std::string_view, TarnGroup*> groups;

    // Counting: what was seen. Filling: what was stored.
    unsigned int vertices = 0, normals = 0, texcoords = 0, triangles = 0;

    // Filling only.
    unsigned int material = 0;
    bool regrouped = false; // a group's material changed after it had triangles
    std::unordered_map<std::string_view, unsigned int> materials;
    unsigned long cornerLine = 0; // where the corner being read stands
};

// The counting pass gives every group's triangleidx one entry more than it
// counted and marks that entry: the filling pass finds each group's room in
// the array itself, however the model's passes were run. No triangle index
// reaches the mark, since the triangle counter stops below it.
const unsigned int roomEnd = UINT_MAX;

bool countUp(Pass* pass, unsigned int* counter, const char* what)
{
    if (*counter == UINT_MAX - 1) {
        fail(pass->failure, false, "tarnReadOBJ() failed: \"%s\" holds more %s than a model can.",
             pass->model->path, what);
        return false;
    }
    ++*counter;
    return true;
}

void indexGroups(Pass* pass)
{
    for (TarnGroup* group = pass->model->groups; group; group = group->next)
        pass->groups.emplace(std::string_view(group->name), group);
}

void indexMaterials(Pass* pass)
{
    TarnModel* model = pass->model;
    for (unsigned int i = 0; model->materials && i < model->materialcount; ++i)
        pass->materials.emplace(std::string_view(model->materials[i].name), i);
}

// Resolves one index as written (negative ones count back from the last
// entry read so far) and checks it against the final count.
bool resolveSlow(Pass* pass, int64_t written, unsigned int readSoFar, unsigned int count,
                 const char* kind, const char* plural, unsigned int* index)
{
    int64_t resolved = written < 0 ? int64_t(readSoFar) + 1 + written : written;
    if (written == 0 || resolved < 1 || resolved > int64_t(count)) {
        fail(pass->failure, false,
             "tarnReadOBJ() failed: \"%s\", line %lu: bad %s index %lld (the file has %u %s).",
             pass->model->path, pass->cornerLine, kind, static_cast<long long>(written), count,
             plural);
        return false;
    }
    *index = unsigned(resolved);
    return true;
}

inline bool resolve(Pass* pass, int64_t written, unsigned int readSoFar, unsigned int count,
                    const char* kind, const char* plural, unsigned int* index)
{
    if (uint64_t(written) - 1 < count) {
        *index = unsigned(written);
        return true;
    }
    return resolveSlow(pass, written, readSoFar, count, kind, plural, index);
}

struct Resolved {
    unsigned int vertex, texcoord, normal;
};

template <Form F> inline bool resolveCorner(Pass* pass, const Corner& corner, Resolved* out)
{
    const TarnModel* model = pass->model;
    out->texcoord = out->normal = 0;
    if (!resolve(pass, corner.vertex, pass->vertices, model->vertexcount, "vertex", "vertices",
                 &out->vertex))
        return false;
    if ((F == POSITION_TEXCOORD || F == POSITION_TEXCOORD_NORMAL) &&
        !resolve(pass, corner.texcoord, pass->texcoords, model->texcoordcount, "texture coordinate",
                 "texture coordinates", &out->texcoord))
        return false;
    if ((F == POSITION_NORMAL || F == POSITION_TEXCOORD_NORMAL) &&
        !resolve(pass, corner.normal, pass->normals, model->normalcount, "normal", "normals",
                 &out->normal))
        return false;
    return true;
}

bool outOfMemory(TarnModel* model, Failure* failure)
{
    fail(failure, false, "tarnReadOBJ() failed: can't read data file \"%s\": out of memory.",
         model->path);
    return false;
}

bool changedFile(Pass* pass)
{
    fail(pass->failure, false, "tarnReadOBJ() failed: \"%s\" changed while it was read.",
         pass->model->path);
    return false;
}

template <bool Fill>
__attribute__((always_inline)) inline bool addTriangle(Pass* pass, const Resolved& a,
                                                       const Resolved& b, const Resolved& c)
{
    TarnGroup* group = pass->group;
    if (!Fill) {
        ++group->trianglecount;
        return countUp(pass, &pass->triangles, "triangles");
    }
    TarnModel* model = pass->model;
    if (pass->triangles >= model->trianglecount || !group->triangleidx ||
        group->triangleidx[group->trianglecount] == roomEnd)
        return changedFile(pass);
    TarnTriangle* t = &model->triangles[pass->triangles];
    const Resolved* corners[3] = {&a, &b, &c};
    for (int k = 0; k < 3; ++k) {
        t->vertexidx[k] = corners[k]->vertex;
        t->texcoordidx[k] = corners[k]->texcoord;
        t->normalidx[k] = corners[k]->normal;
    }
    t->facetnormidx = 0;
    // The array comes cleared (smoothing stays 0); a material is the
    // group's unless the group's changes later.
    if (pass->material)
        t->material = pass->material;
    group->triangleidx[group->trianglecount++] = pass->triangles++;
    return true;
}

// The corners of a face after its first: corners 2 and 3 whatever they
// hold, then one more triangle for each further corner, read across line
// ends as long as the next word starts with a number; a word that does not
// is left for the caller.
template <bool Fill, Form F> bool readCorners(Pass* pass, Corner working)
{
    Scanner* s = pass->scanner;
    Resolved fan[3];
    if (Fill && !resolveCorner<F>(pass, working, &fan[0]))
        return false;
    for (int k = 1; k < 3; ++k) {
        if (skipSpace(s)) {
            if (startsNumber(s->cur))
                pass->cornerLine = s->line;
            const char* p = s->cur;
            scanCorner<F, Fill>(&p, &working);
            s->cur = const_cast<char*>(p);
        }
        if (Fill && !resolveCorner<F>(pass, working, &fan[k]))
            return false;
    }
    if (!addTriangle<Fill>(pass, fan[0], fan[1], fan[2]))
        return false;
    while (skipSpace(s) && startsNumber(s->cur)) {
        pass->cornerLine = s->line;
        const char* p = s->cur;
        scanCorner<F, Fill>(&p, &working);
        s->cur = const_cast<char*>(p);
        fan[1] = fan[2];
        if (Fill && !resolveCorner<F>(pass, working, &fan[2]))
            return false;
        if (!addTriangle<Fill>(pass, fan[0], fan[1], fan[2]))
            return false;
    }
    return true;
}

// A face: its first word decides the form; the face is split into a fan
// around the first corner.
template <bool Fill> bool readFace(Pass* pass)
{
    Scanner* s = pass->scanner;
    Corner working = {0, 0, 0};
    Form form = POSITION;
    pass->cornerLine = s->line;
    if (skipSpace(s)) {
        if (startsNumber(s->cur))
            pass->cornerLine = s->line;
        form = findForm<Fill>(readWord(s), &working);
    }
    switch (form) {
    case POSITION:
        return readCorners<Fill, POSITION>(pass, working);
    case POSITION_TEXCOORD:
        return readCorners<Fill, POSITION_TEXCOORD>(pass, working);
    case POSITION_NORMAL:
        return readCorners<Fill, POSITION_NORMAL>(pass, working);
    case POSITION_TEXCOORD_NORMAL:
        return readCorners<Fill, POSITION_TEXCOORD_NORMAL>(pass, working);
    }
    return false;
}

TarnGroup* findGroup(Pass* pass, Word name)
{
    std::string_view key = cString(name);
    if (key == pass->group->name)
        return pass->group;
    auto found = pass->groups.find(key);
    return found == pass->groups.end() ? nullptr : found->second;
}

Word groupName(Scanner* s)
{
    Word name = takeRestOfLine(s);
    // A NUL ends the name as it is stored: the blanks before it go too, so
    // that the name reads back the same once written.
    name.end = name.begin + cString(name).size();
    while (name.end > name.begin && isBlank(name.end[-1]))
        --name.end;
    if (name.size() == 0) {
        static const char fallback[] = "default";
        name = Word{fallback, fallback + sizeof fallback - 1};
    }
    return name;
}

bool readPositionLike(Pass* pass, float* array, unsigned int* next, unsigned int count, int width)
{
    if (*next >= count)
        return changedFile(pass);
    ++*next;
    float* entry = array + size_t(*next) * width;
    for (int i = 0; i < width && readFloat(pass->scanner, &entry[i]); ++i) {
    }
    return true;
}

bool readLibrary(Pass* pass, Word name)
{
    TarnModel* model = pass->model;
    if (name.size() == 0)
        return true;
    char* copy = copyWord(name);
    if (!copy)
        return outOfMemory(model, pass->failure);
    free(model->mtllib);
    model->mtllib = copy;
    return readMaterialLibrary(model, copy, pass->failure);
}

// Both passes walk the file through this one loop, so the filling pass meets
// exactly the lines that the counting pass counted.
//
// The dialect: a line's keyword is decided by its first letter alone ("v"
// also by its second: "vn", "vt", anything else after "v" is refused), so
// "fo" is a face and "maplib" a library. A name line (mtllib, usemtl) takes
// the second word of its line, or its first when it has one; a group takes
// the whole rest of its line. A face's corners go on across line ends for
// as long as the next word starts with a number. Numbers a line lacks are
// zeros, never taken from the next line.
template <bool Fill> bool walk(Pass* pass)
{
    Scanner* s = pass->scanner;
    TarnModel* model = pass->model;
    while (skipSpace(s)) {
        char first = *s->cur;
        Word keyword = readWord(s);
        bool ok = true;
        switch (first) {
        case 'v':
            if (keyword.size() == 1) {
                ok = Fill ? readPositionLike(pass, model->vertices, &pass->vertices,
                                             model->vertexcount, 3)
                          : countUp(pass, &pass->vertices, "vertices");
            } else if (keyword.begin[1] == 'n') {
                ok = Fill ? readPositionLike(pass, model->normals, &pass->normals,
                                             model->normalcount, 3)
                          : countUp(pass, &pass->normals, "normals");
            } else if (keyword.begin[1] == 't') {
                ok = Fill ? readPositionLike(pass, model->texcoords, &pass->texcoords,
                                             model->texcoordcount, 2)
                          : countUp(pass, &pass->texcoords, "texture coordinates");
            } else {
                std::string_view word = cString(keyword);
                fail(pass->failure, true, "tarnFirstPass(): Unknown token \"%.*s\".",
                     int(word.size()), word.data());
                return false;
            }
            skipLine(s);
            break;
        case 'f':
            ok = readFace<Fill>(pass);
            break;
        case 'g': {
            Word name = groupName(s);
            TarnGroup* group = findGroup(pass, name);
            if (!group) {
                if (Fill)
                    return changedFile(pass);
                group =
                    addGroup(model, copyWord(Word{name.begin, name.begin + cString(name).size()}));
                if (!group)
                    return outOfMemory(model, pass->failure);
                pass->groups.emplace(std::string_view(group->name), group);
            }
            pass->group = group;
            if (Fill) {
                pass->regrouped |= group->trianglecount && group->material != pass->material;
                group->material = pass->material;
            }
            break;
        }
        case 'm':
            if (Fill)
                skipLine(s);
            else
                ok = readLibrary(pass, takeName(s));
            break;
        case 'u':
            if (Fill) {
                std::string_view name = cString(takeName(s));
                auto found = pass->materials.find(name);
                if (found != pass->materials.end()) {
                    pass->material = found->second;
                } else {
                    missingMaterial(model->path, s->line, name.data(), name.size());
                    pass->material = 0;
                }
                pass->regrouped |=
                    pass->group->trianglecount && pass->group->material != pass->material;
                pass->group->material = pass->material;
            } else {
                skipLine(s);
            }
            break;
        default:
            skipLine(s);
            break;
        }
        if (!ok)
            return false;
    }
    if (s->readError) {
        fail(pass->failure, false, "tarnReadOBJ() failed: can't read data file \"%s\": %s.",
             model->path, scannerErrorText(s));
        return false;
    }
    return true;
}

// The maps of a pass allocate as they go: running out of memory there ends
// the pass like any other failure.
template <bool Fill> bool walkCatching(Pass* pass)
{
    try {
        indexGroups(pass);
        if (Fill)
            indexMaterials(pass);
        return walk<Fill>(pass);
    } catch (const std::bad_alloc&) {
        return outOfMemory(pass->model, pass->failure);
    }
}

} // namespace

bool firstPass(TarnModel* model, FILE* stream, Failure* failure)
{
    Scanner s;
    scannerOpen(&s, stream, readProgress);
    bool ok;
    {
        Pass pass;
        pass.model = model;
        pass.scanner = &s;
        pass.failure = failure;
        pass.group = tarnGetOrAddGroup(model, "default");
        ok = pass.group ? walkCatching<false>(&pass) : outOfMemory(model, failure);
        model->vertexcount = pass.vertices;
        model->normalcount = pass.normals;
        model->texcoordcount = pass.texcoords;
        model->trianglecount = pass.triangles;
    }
    scannerClose(&s);
    for (TarnGroup* group = model->groups; group; group = group->next) {
        free(group->triangleidx);
        group->triangleidx = static_cast<unsigned int*>(
            allocArray(size_t(group->trianglecount) + 1, sizeof(unsigned int)));
        if (group->triangleidx)
            group->triangleidx[group->trianglecount] = roomEnd;
        else if (ok)
            ok = outOfMemory(model, failure);
        group->trianglecount = 0;
    }
    return ok;
}

bool fillPass(TarnModel* model, FILE* stream, Failure* failure)
{
    Scanner s;
    scannerOpen(&s, stream, readProgress);
    bool ok;
    {
        Pass pass;
        pass.model = model;
        pass.scanner = &s;
        pass.failure = failure;
        pass.group = tarnGetOrAddGroup(model, "default");
        ok = pass.group ? walkCatching<true>(&pass) : outOfMemory(model, failure);
        if (ok &&
            (pass.vertices != model->vertexcount || pass.normals != model->normalcount ||
             pass.texcoords != model->texcoordcount || pass.triangles != model->trianglecount))
            ok = changedFile(&pass);
        if (ok && pass.regrouped)
            giveTrianglesGroupMaterials(model);
    }
    scannerClose(&s);
    return ok;
}

namespace {

// Large arrays are filled at once from start to end: asking for huge pages
// saves most of the page faults that filling them would take.
void* allocLarge(size_t count, size_t size)
{
    void* block = allocArray(count, size);
    if (!block)
        return nullptr;
#ifdef MADV_HUGEPAGE
    const uintptr_t huge = uintptr_t(1) << 21;
    uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + huge - 1) & ~(huge - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(block) + count * size) & ~(huge - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
    return block;
}

float* allocFloats(unsigned int count, int width)
{
    return static_cast<float*>(allocLarge(size_t(width) * (size_t(count) + 1), sizeof(float)));
}

} // namespace

bool allocateArrays(TarnModel* model, Failure* failure)
{
    model->vertices = allocFloats(model->vertexcount, 3);
    if (model->normalcount)
        model->normals = allocFloats(model->normalcount, 3);
    if (model->texcoordcount)
        model->texcoords = allocFloats(model->texcoordcount, 2);
    model->triangles =
        static_cast<TarnTriangle*>(allocLarge(model->trianglecount, sizeof(TarnTriangle)));
    if (!model->vertices || (model->normalcount && !model->normals) ||
        (model->texcoordcount && !model->texcoords) || !model->triangles)
        return outOfMemory(model, failure);
    return true;
}

namespace {

TarnModel* readModel(const char* path, Failure* failure)
{
    const char* refusal;
    FILE* stream = openRegularFile(path, &refusal);
    if (!stream) {
        if (refusal)
            fail(failure, false, "tarnReadOBJ() failed: can't read data file \"%s\": %s.", path,
                 refusal);
        else if (errno == ENOMEM)
            fail(failure, false,
                 "tarnReadOBJ() failed: can't read data file \"%s\": out of memory.", path);
        else
            fail(failure, false, "tarnReadOBJ() failed: can't open data file \"%s\".", path);
        return nullptr;
    }
    TarnModel* model = static_cast<TarnModel*>(calloc(1, sizeof(TarnModel)));
    char* copy = model ? strdup(path) : nullptr;
    if (!copy) {
        free(model);
        fclose(stream);
        fail(failure, false, "tarnReadOBJ() failed: can't read data file \"%s\": out of memory.",
             path);
        return nullptr;
    }
    model->path = copy;
    bool ok = firstPass(model, stream, failure) && allocateArrays(model, failure);
    if (ok) {
        rewind(stream);
        ok = fillPass(model, stream, failure);
    }
    fclose(stream);
    if (!ok) {
        tarnFreeModel(model);
        return nullptr;
    }
    return model;
}

} // namespace

} // namespace tarn

using namespace tarn;

TarnModel* tarnTryReadOBJ(const char* path, char* error, size_t errorsize)
{
    Failure failure = {};
    TarnModel* model = readModel(path, &failure);
    if (!model)
        handOver(&failure, error, errorsize);
    return model;
}

TarnModel* tarnReadOBJ(const char* path)
{
    Failure failure = {};
    TarnModel* model = readModel(path, &failure);
    if (!model)
        dieWith(&failure);
    return model;
}

void tarnFirstPass(TarnModel* model, FILE* stream)
{
    Failure failure = {};
    if (!firstPass(model, stream, &failure))
        dieWith(&failure);
}

void tarnFillPass(TarnModel* model, FILE* stream)
{
    Failure failure = {};
    if (!fillPass(model, stream, &failure))
        dieWith(&failure);
    // The caller's array need not come cleared.
    for (unsigned int i = 0; i < model->trianglecount; ++i)
        model->triangles[i].smoothing = 0;
    giveTrianglesGroupMaterials(model);
}
