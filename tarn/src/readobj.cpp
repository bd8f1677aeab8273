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
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "internal.h"
#include "read/chunks.h"
#include "read/events.h"
#include "read/faces.h"
#include "read/indices.h"
#include "read/names.h"
#include "read/pipeline.h"
#include "read/walk.h"
#include "read/warnings.h"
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
    // Most numbers start with their digit; a sign is looked at only then.
    if (unsigned(*p - '0') <= 9)
        return true;
    return (*p == '+' || *p == '-') && unsigned(p[1] - '0') <= 9;
}

std::string_view cString(Word word)
{
    return std::string_view(word.begin, strnlen(word.begin, word.size()));
}

// Everything one pass keeps while it walks the file.
struct Pass {
    Pass(TarnModel* m, Scanner* s, Failure* f, struct Chunk* c = nullptr)
        : model(m), scanner(s), failure(f), chunk(c)
    {
    }

    TarnModel* model = nullptr;
    Scanner* scanner = nullptr;
    Failure* failure = nullptr;
    TarnGroup* group = nullptr;
    std::unordered_map<std::string_view, TarnGroup*> groups;

    // Counting: what was seen. Filling: what was stored.
    unsigned int vertices = 0, normals = 0, texcoords = 0, triangles = 0;

    // Filling only.
    unsigned int material = 0;
    std::unordered_map<std::string_view, unsigned int> materials;
    unsigned long cornerLine = 0;     // where the corner being read stands
    const char* cornerText = nullptr; // and its text, while the line is held
    // Each group's place in the order counting made them, which filling
    // must meet them in; and the last library named, which counting read.
    std::unordered_map<const TarnGroup*, unsigned int> groupOrder;
    unsigned int groupsMet = 0;
    std::string library;

    // One chunk of a read on several threads, or null.
    struct Chunk* chunk = nullptr;
    unsigned int* slot = nullptr; // filling: the next entry of the segment's group
    unsigned int* slotEnd = nullptr;
    unsigned int trianglesEnd = 0;
    size_t segment = 0;

    // Reading in one pass, which fills the arrays as it counts them and
    // grows them as it goes: the entries each array has room for, and each
    // group's (pass->group's in groupRoom, the others' in rooms). Filling
    // stops where it can't go on as a filling pass after a counting pass
    // would (an index not yet resolvable, a library after a usemtl): the rest
    // is only counted, and the file filled again in a second pass. Memory
    // running out fails the read, as in the passes; the maps throw
    // std::bad_alloc. The missing materials are told once the pass is done.
    bool stopped = false;
    bool usedMaterial = false;
    size_t vertexRoom = 0, normalRoom = 0, texcoordRoom = 0, triangleRoom = 0;
    size_t groupRoom = 0;
    std::unordered_map<const TarnGroup*, size_t> rooms;
    std::vector<std::pair<unsigned long, std::string>> missing;
};

// The triangles between two events of a chunk (a group, library or
// material line), and where they go.
using Segment = ChunkSegmentOf<TarnGroup>;

// A byte range that starts at a line start where no face goes on, so that
// it reads alone as it reads in the whole file.
struct Chunk : ChunkCounts {
    std::vector<ChunkEvent> events;
    std::vector<Segment> segments; // one more than events
    TarnGroup counter = {};        // counting: the triangles of the open segment
    Failure failure = {};
    bool failed = false;
    bool outOfMemory = false; // the failure is memory running out
    size_t eventsPassed = 0;  // filling: the events met before a failure
};

// The counting pass gives every group's triangleidx one entry more than it
// counted and marks that entry: the filling pass finds each group's room in
// the array itself, however the model's passes were run. No triangle index
// reaches the mark, since the triangle counter stops below it.
const unsigned int roomEnd = UINT_MAX;

bool tooMany(Pass* pass, const char* what)
{
    fail(pass->failure, false, "tarnReadOBJ() failed: \"%s\" holds more %s than a model can.",
         pass->model->path, what);
    return false;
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

// Where part (0 position, 1 texture coordinate, 2 normal) of the corner at
// p is written.
const char* cornerPart(const char* p, int part)
{
    for (int k = 0; k < part; ++k) {
        p += *p == '-' || *p == '+';
        while (unsigned(*p - '0') <= 9)
            ++p;
        p += *p == '/';
    }
    return p;
}

// The failure of an index that does not resolve (negative ones count back
// from the last entry read so far), read with the corner that
// pass->cornerText holds: every one read before it resolved.
bool badIndex(Pass* pass, int64_t written, unsigned int count, const char* kind, const char* plural,
              int part)
{
    bool saturated = written == INT64_MAX || written == -INT64_MAX;
    std::string text = saturated && pass->cornerText
                           ? integerText(cornerPart(pass->cornerText, part), written)
                           : std::to_string(written);
    fail(pass->failure, false,
         "tarnReadOBJ() failed: \"%s\", line %lu: bad %s index %s (the file has %u %s).",
         pass->model->path, pass->cornerLine, kind, text.c_str(), count, plural);
    return false;
}

// Resolves one index as written and checks it against the final count.
inline bool resolve(Pass* pass, int64_t written, unsigned int readSoFar, unsigned int count,
                    const char* kind, const char* plural, unsigned int* index, int part)
{
    return resolveIndex(written, readSoFar, count, index) ||
           badIndex(pass, written, count, kind, plural, part);
}

template <Form F> inline bool resolveCorner(Pass* pass, const Corner& corner, CornerIndex* out)
{
    const TarnModel* model = pass->model;
    out->texcoord = out->normal = 0;
    if (!resolve(pass, corner.vertex, pass->vertices, model->vertexcount, "vertex", "vertices",
                 &out->vertex, 0))
        return false;
    if ((F == POSITION_TEXCOORD || F == POSITION_TEXCOORD_NORMAL) &&
        !resolve(pass, corner.texcoord, pass->texcoords, model->texcoordcount, "texture coordinate",
                 "texture coordinates", &out->texcoord, 1))
        return false;
    if ((F == POSITION_NORMAL || F == POSITION_TEXCOORD_NORMAL) &&
        !resolve(pass, corner.normal, pass->normals, model->normalcount, "normal", "normals",
                 &out->normal, 2))
        return false;
    return true;
}

template <Form F> inline bool resolveCornerNow(Pass* pass, const Corner& corner, CornerIndex* out)
{
    out->texcoord = out->normal = 0;
    return resolveHeld(corner.vertex, pass->vertices, &out->vertex) &&
           ((F != POSITION_TEXCOORD && F != POSITION_TEXCOORD_NORMAL) ||
            resolveHeld(corner.texcoord, pass->texcoords, &out->texcoord)) &&
           ((F != POSITION_NORMAL && F != POSITION_TEXCOORD_NORMAL) ||
            resolveHeld(corner.normal, pass->normals, &out->normal));
}

// Resolves a corner as the pass reads: filling checks it, counting does not,
// and the one pass stops filling at a corner it can't resolve yet.
template <bool Fill, bool One, Form F>
inline bool takeCorner(Pass* pass, const Corner& corner, CornerIndex* out)
{
    if (One) {
        if (!pass->stopped && !resolveCornerNow<F>(pass, corner, out))
            pass->stopped = true;
        return true;
    }
    return !Fill || resolveCorner<F>(pass, corner, out);
}

// Room for needed entries in the growing array at *array, which has room
// for *room; false when memory runs out (the array stays as it was).
template <typename T> bool growTo(T** array, size_t* room, size_t needed)
{
    if (needed <= *room)
        return true;
    size_t wanted = *room ? *room : 1024;
    while (wanted < needed)
        wanted *= 2;
    if (wanted > SIZE_MAX / sizeof(T))
        return false;
    T* grown = static_cast<T*>(realloc(*array, wanted * sizeof(T)));
    if (!grown)
        return false;
    *array = grown;
    *room = wanted;
    return true;
}

bool outOfMemory(TarnModel* model, Failure* failure)
{
    fail(failure, false, "tarnReadOBJ() failed: can't read data file \"%s\": out of memory.",
         model->path);
    failure->outOfMemory = true;
    return false;
}

bool changedFile(const char* path, Failure* failure)
{
    fail(failure, false, "tarnReadOBJ() failed: \"%s\" changed while it was read.", path);
    failure->outOfMemory = false;
    return false;
}

bool changedFile(Pass* pass)
{
    return changedFile(pass->model->path, pass->failure);
}

template <bool Fill, bool One>
__attribute__((always_inline)) inline bool addTriangle(Pass* pass, const CornerIndex& a,
                                                       const CornerIndex& b, const CornerIndex& c)
{
    TarnGroup* group = pass->group;
    if (One) {
        unsigned int index = pass->triangles;
        if (!countUp(pass, &pass->triangles, "triangles"))
            return false;
        TarnModel* model = pass->model;
        if (!pass->stopped) {
            if (!growTo(&model->triangles, &pass->triangleRoom, size_t(index) + 1) ||
                !growTo(&group->triangleidx, &pass->groupRoom, size_t(group->trianglecount) + 1))
                return outOfMemory(model, pass->failure);
            TarnTriangle* t = &model->triangles[index];
            setTriangle(t, a, b, c);
            group->triangleidx[group->trianglecount] = index;
        }
        ++group->trianglecount;
        return true;
    }
    if (!Fill) {
        ++group->trianglecount;
        return countUp(pass, &pass->triangles, "triangles");
    }
    TarnModel* model = pass->model;
    if (pass->chunk) {
        if (pass->triangles >= pass->trianglesEnd || pass->slot == pass->slotEnd)
            return changedFile(pass);
    } else if (pass->triangles >= model->trianglecount || !group->triangleidx ||
               group->triangleidx[group->trianglecount] == roomEnd)
        return changedFile(pass);
    TarnTriangle* t = &model->triangles[pass->triangles];
    setTriangle(t, a, b, c);
    if (pass->chunk)
        *pass->slot++ = pass->triangles++;
    else
        group->triangleidx[group->trianglecount++] = pass->triangles++;
    return true;
}

// A face of the form F, its first corner read: corners 2 and 3 whatever
// they hold (the numbers a corner lacks are the last corner's), then as many
// as follow across line ends while the next word starts with a number; a
// word that does not is left for the line after.
template <bool Fill, bool One, Form F> struct StrictFace {
    Pass* pass;
    Corner working;

    __attribute__((always_inline)) bool more(int corners)
    {
        Scanner* s = pass->scanner;
        return corners < 3 || (skipSpace(s) && startsNumber(s->cur));
    }

    __attribute__((always_inline)) bool corner(int corners, CornerIndex* out)
    {
        Scanner* s = pass->scanner;
        if (corners >= 3 || (corners > 0 && skipSpace(s))) {
            // A corner that reads a number starts with one: the text of the
            // corner whose indices are resolved next.
            const char* p = s->cur;
            if (scanCorner<F, Fill>(&p, &working) || corners >= 3) {
                pass->cornerLine = s->line;
                pass->cornerText = s->cur;
            }
            s->cur = const_cast<char*>(p);
        }
        return takeCorner<Fill, One, F>(pass, working, out);
    }

    __attribute__((always_inline)) bool triangle(const CornerIndex& a, const CornerIndex& b,
                                                 const CornerIndex& c)
    {
        return addTriangle<Fill, One>(pass, a, b, c);
    }

    bool end(size_t) { return true; }
};

template <bool Fill, bool One, Form F> bool readCorners(Pass* pass, Corner working)
{
    StrictFace<Fill, One, F> face{pass, working};
    return fanCorners(face);
}

// A face: its first word decides the form; the face is split into a fan
// around the first corner.
template <bool Fill, bool One> bool readFace(Pass* pass)
{
    Scanner* s = pass->scanner;
    Corner working = {0, 0, 0};
    Form form = POSITION;
    pass->cornerLine = s->line;
    pass->cornerText = nullptr;
    if (skipSpace(s)) {
        // A first word of numbers and single slashes, read whole by the
        // full pattern, holds no "//": its form is what the pattern read.
        const char* p = s->cur;
        int numbers = scanCorner<POSITION_TEXCOORD_NORMAL, Fill>(&p, &working);
        if (numbers) {
            pass->cornerLine = s->line;
            pass->cornerText = s->cur;
        }
        if (numbers && isSpace(*p)) {
            s->cur = const_cast<char*>(p);
            form = numbers == 3   ? POSITION_TEXCOORD_NORMAL
                   : numbers == 2 ? POSITION_TEXCOORD
                                  : POSITION;
        } else {
            working = Corner{0, 0, 0};
            form = findForm<Fill>(readWord(s), &working);
        }
    }
    switch (form) {
    case POSITION:
        return readCorners<Fill, One, POSITION>(pass, working);
    case POSITION_TEXCOORD:
        return readCorners<Fill, One, POSITION_TEXCOORD>(pass, working);
    case POSITION_NORMAL:
        return readCorners<Fill, One, POSITION_NORMAL>(pass, working);
    case POSITION_TEXCOORD_NORMAL:
        return readCorners<Fill, One, POSITION_TEXCOORD_NORMAL>(pass, working);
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

// A position, normal or texture coordinate of the one pass: counted, and
// stored unless filling has stopped, the numbers its line lacks as zeros.
bool readPositionNow(Pass* pass, float** array, size_t* room, unsigned int* next, int width,
                     const char* what)
{
    if (!countUp(pass, next, what))
        return false;
    if (pass->stopped)
        return true;
    size_t entry = size_t(*next) * width;
    if (entry + width > *room) {
        bool empty = *room == 0;
        if (!growTo(array, room, entry + width))
            return outOfMemory(pass->model, pass->failure);
        if (empty)
            memset(*array, 0, size_t(width) * sizeof(float));
    }
    float* values = *array + entry;
    // A failed read leaves its value as it was: the ones after it are zeros.
    int i = 0;
    while (i < width && readFloat(pass->scanner, &values[i]))
        ++i;
    for (; i < width; ++i)
        values[i] = 0.0f;
    return true;
}

// The one pass's lookup of material names, in the table the last library
// read gave.
void indexMaterialsNow(Pass* pass)
{
    pass->materials.clear();
    indexMaterials(pass);
}

// The one pass enters group, keeping the room of the group it leaves.
void enterGroupNow(Pass* pass, TarnGroup* group)
{
    if (!pass->stopped && group != pass->group) {
        pass->rooms[pass->group] = pass->groupRoom;
        auto found = pass->rooms.find(group);
        pass->groupRoom = found == pass->rooms.end() ? 0 : found->second;
    }
    pass->group = group;
    if (!pass->stopped)
        group->material = pass->material;
}

// A usemtl line of the one pass. A name that no material of the libraries
// read so far has is told at the end, when no library came after it.
void useMaterialNow(Pass* pass)
{
    Scanner* s = pass->scanner;
    pass->usedMaterial = true;
    if (pass->stopped) {
        skipLine(s);
        return;
    }
    std::string_view name = cString(takeName(s));
    auto found = pass->materials.find(name);
    if (found != pass->materials.end()) {
        pass->material = found->second;
    } else {
        pass->missing.emplace_back(s->line, std::string(name));
        pass->material = 0;
    }
    pass->group->material = pass->material;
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

// The name an event's line gives: a group's rest of its line, a library's
// name whole, a material's up to a NUL.
std::string_view eventName(Scanner* s, char kind)
{
    if (kind == 'g')
        return cString(groupName(s));
    Word name = takeName(s);
    return kind == 'm' ? std::string_view(name.begin, name.size()) : cString(name);
}

// A group, library or material line of a chunk. Counting records it and
// opens a new segment; filling moves on to the next segment, which the
// reading thread has given its group and material.
template <bool Fill> bool chunkEvent(Pass* pass, char kind)
{
    Scanner* s = pass->scanner;
    Chunk* chunk = pass->chunk;
    if (!Fill) {
        unsigned long line = s->line;
        chunk->events.push_back(ChunkEvent{kind, std::string(eventName(s, kind)), line, 0});
        chunk->segments.push_back(Segment{chunk->counter.trianglecount, nullptr, 0, 0, 0});
        chunk->counter.trianglecount = 0;
        return true;
    }
    if (pass->slot != pass->slotEnd || pass->segment + 1 >= chunk->segments.size())
        return changedFile(pass);
    // The segments were given their groups and materials by the names that
    // counting saw: the same line must name the same.
    const ChunkEvent& counted = chunk->events[pass->segment];
    if (counted.kind != kind || counted.text != eventName(s, kind))
        return changedFile(pass);
    ++pass->segment;
    chunk->eventsPassed = pass->segment;
    const Segment& next = chunk->segments[pass->segment];
    pass->group = next.group;
    pass->material = next.material;
    pass->slot = next.group->triangleidx + next.start;
    pass->slotEnd = pass->slot + next.triangles;
    return true;
}

// Filling on one thread meets the groups first in the order counting made
// them, or the list would not be the one the file gives.
bool meetGroup(Pass* pass, const TarnGroup* group)
{
    auto found = pass->groupOrder.find(group);
    if (found == pass->groupOrder.end() || found->second > pass->groupsMet)
        return false;
    pass->groupsMet += found->second == pass->groupsMet;
    return true;
}

// The strict dialect, for the counting pass (neither), the filling pass
// (Fill) and the one pass (both). All passes walk the file through the one
// loop, so the filling pass meets exactly the lines that the counting pass
// counted.
//
// A line's keyword is decided by its first letter alone ("v" also by its
// second: "vn", "vt", anything else after "v" is refused), so "fo" is a face
// and "maplib" a library. A name line (mtllib, usemtl) takes the second word
// of its line, or its first when it has one; a group takes the whole rest of
// its line. A face's corners go on across line ends for as long as the next
// word starts with a number. Numbers a line lacks are zeros, never taken
// from the next line. In a chunk, group, library and material lines are its
// events.
template <bool Fill, bool One> struct Strict {
    using Reading = Pass;
    static constexpr bool elements = false;

    static Scanner* scanner(Pass* pass) { return pass->scanner; }

    static bool begin(Pass* pass)
    {
        const char* encoding =
            !pass->chunk || pass->chunk->begin == 0 ? wideEncoding(pass->scanner->cur) : nullptr;
        if (!encoding)
            return true;
        fail(pass->failure, false,
             "tarnReadOBJ() failed: \"%s\" is %s text; OBJ files are read as UTF-8.",
             pass->model->path, encoding);
        return false;
    }

    __attribute__((always_inline)) static Line keyword(Pass* pass, Word* keyword)
    {
        Scanner* s = pass->scanner;
        char first = *s->cur;
        *keyword = readKeyword(s);
        // The data lines most files are made of, before the table.
        if (first == 'f')
            return Line::FACE;
        if (first == 'v' && keyword->size() == 1)
            return Line::POSITION;
        switch (first) {
        case 'v':
            if (keyword->size() == 1)
                return Line::POSITION;
            if (keyword->begin[1] == 'n')
                return Line::NORMAL;
            if (keyword->begin[1] == 't')
                return Line::TEXCOORD;
            return Line::OTHER;
        case 'f':
            return Line::FACE;
        case 'g':
            return Line::GROUP;
        case 'm':
            return Line::LIBRARY;
        case 'u':
            return Line::USE_MATERIAL;
        default:
            return Line::OTHER;
        }
    }

    // A position, normal or texture coordinate: counted, stored or both.
    template <int Width>
    static bool entry(Pass* pass, float** array, size_t* room, unsigned int* next,
                      unsigned int count, const char* what)
    {
        bool ok = One    ? readPositionNow(pass, array, room, next, Width, what)
                  : Fill ? readPositionLike(pass, *array, next, count, Width)
                         : countUp(pass, next, what);
        skipLine(pass->scanner);
        return ok;
    }

    static bool position(Pass* pass)
    {
        return entry<3>(pass, &pass->model->vertices, &pass->vertexRoom, &pass->vertices,
                        pass->model->vertexcount, "vertices");
    }

    static bool normal(Pass* pass)
    {
        return entry<3>(pass, &pass->model->normals, &pass->normalRoom, &pass->normals,
                        pass->model->normalcount, "normals");
    }

    static bool texcoord(Pass* pass)
    {
        return entry<2>(pass, &pass->model->texcoords, &pass->texcoordRoom, &pass->texcoords,
                        pass->model->texcoordcount, "texture coordinates");
    }

    static bool face(Pass* pass) { return readFace<Fill, One>(pass); }

    static bool group(Pass* pass)
    {
        if (pass->chunk)
            return chunkEvent<Fill>(pass, 'g');
        TarnModel* model = pass->model;
        Word name = groupName(pass->scanner);
        TarnGroup* group = findGroup(pass, name);
        if (!group) {
            if (Fill && !One)
                return changedFile(pass);
            group = addGroup(model, copyWord(Word{name.begin, name.begin + cString(name).size()}));
            if (!group)
                return outOfMemory(model, pass->failure);
            pass->groups.emplace(std::string_view(group->name), group);
        }
        if (One) {
            enterGroupNow(pass, group);
            return true;
        }
        pass->group = group;
        if (Fill) {
            if (!meetGroup(pass, group))
                return changedFile(pass);
            group->material = pass->material;
        }
        return true;
    }

    static bool library(Pass* pass)
    {
        if (pass->chunk)
            return chunkEvent<Fill>(pass, 'm');
        Scanner* s = pass->scanner;
        if (One) {
            Word name = takeName(s);
            // A later library replaces the table the materials before it
            // were found in.
            if (name.size() && pass->usedMaterial)
                pass->stopped = true;
            bool ok = readLibrary(pass, name);
            if (ok && name.size() && !pass->stopped)
                indexMaterialsNow(pass);
            return ok;
        }
        if (Fill) {
            Word name = takeName(s);
            if (name.size())
                pass->library.assign(cString(name));
            return true;
        }
        return readLibrary(pass, takeName(s));
    }

    static bool useMaterial(Pass* pass)
    {
        if (pass->chunk)
            return chunkEvent<Fill>(pass, 'u');
        Scanner* s = pass->scanner;
        if (One) {
            useMaterialNow(pass);
        } else if (Fill) {
            std::string_view name = cString(takeName(s));
            auto found = pass->materials.find(name);
            if (found != pass->materials.end()) {
                pass->material = found->second;
            } else {
                missingMaterial(pass->model->path, s->line, name.data(), name.size());
                pass->material = 0;
            }
            pass->group->material = pass->material;
        } else {
            skipLine(s);
        }
        return true;
    }

    // Any other keyword is passed over, but for one that starts with "v".
    static bool other(Pass* pass, Word keyword)
    {
        Scanner* s = pass->scanner;
        if (*keyword.begin == 'v') {
            std::string_view word = cString(keyword);
            fail(pass->failure, true, "tarnFirstPass(): Unknown token \"%.*s\".", int(word.size()),
                 word.data());
            pass->failure->line = s->line;
            return false;
        }
        skipLine(s);
        return true;
    }

    static void lineRead(Pass*, Line) {}
    static bool failed(Pass*) { return false; }

    static bool end(Pass* pass)
    {
        Scanner* s = pass->scanner;
        if (!s->readError)
            return true;
        fail(pass->failure, false, "tarnReadOBJ() failed: can't read data file \"%s\": %s.",
             pass->model->path, scannerErrorText(s));
        return false;
    }
};

// The maps of a pass allocate as they go: running out of memory there ends
// the pass like any other failure.
template <bool Fill, bool One> bool walkCatching(Pass* pass)
{
    try {
        indexGroups(pass);
        if (Fill && !One) {
            indexMaterials(pass);
            unsigned int age = pass->model->groupcount;
            for (const TarnGroup* group = pass->model->groups; group; group = group->next)
                pass->groupOrder.emplace(group, --age);
            meetGroup(pass, pass->group);
        }
        return walk<Strict<Fill, One>>(pass);
    } catch (const std::bad_alloc&) {
        return outOfMemory(pass->model, pass->failure);
    }
}

// A pass over the whole of a file on one thread, from the model's default
// group: its scanner is open until close() or its end.
struct WholePass {
    Scanner scanner;
    Pass pass;

    WholePass(TarnModel* model, const Input& in, Failure* failure) : pass(model, &scanner, failure)
    {
        scannerOpen(&scanner, in, readProgress);
        pass.group = tarnGetOrAddGroup(model, "default");
    }
    ~WholePass() { close(); }

    template <bool Fill, bool One> bool walk()
    {
        return pass.group ? walkCatching<Fill, One>(&pass) : outOfMemory(pass.model, pass.failure);
    }

    // The model's counts of every kind as the pass counted them.
    void countsToModel()
    {
        TarnModel* model = pass.model;
        model->vertexcount = pass.vertices;
        model->normalcount = pass.normals;
        model->texcoordcount = pass.texcoords;
        model->trianglecount = pass.triangles;
    }

    void close() { scannerClose(&scanner); }
};

// Gives each group room for the triangles counted in it, the room's end
// marked, and sets its count back to 0 for filling. Returns ok, or false
// when memory runs out (reported unless an earlier failure was).
bool roomForGroups(TarnModel* model, Failure* failure, bool ok)
{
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

} // namespace

bool firstPass(TarnModel* model, const Input& in, Failure* failure)
{
    bool ok;
    {
        WholePass whole(model, in, failure);
        ok = whole.walk<false, false>();
        whole.countsToModel();
    }
    return roomForGroups(model, failure, ok);
}

namespace {

enum OnePass { ONE_READ, ONE_COUNTED, ONE_FAILED };

// Each group's triangleidx at its count and the mark after it, as the
// counting pass leaves it; every array at its exact size, which on Linux
// large blocks reach by remapping, not copying.
bool finishOnePass(TarnModel* model, Pass* pass)
{
    // A block that can't be shrunk is memory run out too: the model would
    // hold up to twice what it needs.
    bool ok = true;
    auto exact = [&ok](auto** array, size_t entries) {
        using T = std::remove_reference_t<decltype(**array)>;
        T* shrunk = static_cast<T*>(realloc(*array, (entries ? entries : 1) * sizeof(T)));
        if (shrunk)
            *array = shrunk;
        ok = ok && shrunk;
    };
    if (!model->vertices)
        ok = (model->vertices = static_cast<float*>(allocArray(3, sizeof(float))));
    else
        exact(&model->vertices, 3 * (size_t(model->vertexcount) + 1));
    if (model->normals)
        exact(&model->normals, 3 * (size_t(model->normalcount) + 1));
    if (model->texcoords)
        exact(&model->texcoords, 2 * (size_t(model->texcoordcount) + 1));
    if (!model->triangles)
        ok = ok &&
             (model->triangles = static_cast<TarnTriangle*>(allocArray(0, sizeof(TarnTriangle))));
    else
        exact(&model->triangles, model->trianglecount);
    if (!ok)
        return outOfMemory(model, pass->failure);
    for (TarnGroup* group = model->groups; group; group = group->next) {
        size_t count = size_t(group->trianglecount) + 1;
        unsigned int* grown =
            static_cast<unsigned int*>(realloc(group->triangleidx, count * sizeof(unsigned int)));
        if (!grown)
            return outOfMemory(model, pass->failure);
        group->triangleidx = grown;
        group->triangleidx[group->trianglecount] = roomEnd;
    }
    for (const auto& [line, name] : pass->missing)
        missingMaterial(model->path, line, name.data(), name.size());
    return true;
}

// What the one pass leaves when filling stopped: the counting pass's model,
// for allocateArrays and fillPass.
bool leaveCounted(TarnModel* model, Failure* failure)
{
    float** arrays[3] = {&model->vertices, &model->normals, &model->texcoords};
    for (float** array : arrays) {
        free(*array);
        *array = nullptr;
    }
    free(model->triangles);
    model->triangles = nullptr;
    for (TarnGroup* group = model->groups; group; group = group->next)
        group->material = 0;
    return roomForGroups(model, failure, true);
}

// The reading on one thread: one pass that counts and fills as it goes;
// where filling stops, it counts to the end as tarnFirstPass does, and
// ONE_COUNTED leaves the filling to a second pass.
OnePass onePass(TarnModel* model, const Input& in, Failure* failure)
{
    WholePass whole(model, in, failure);
    bool ok = whole.walk<true, true>();
    whole.close();
    whole.countsToModel();
    if (!ok)
        return ONE_FAILED;
    if (whole.pass.stopped)
        return leaveCounted(model, failure) ? ONE_COUNTED : ONE_FAILED;
    return finishOnePass(model, &whole.pass) ? ONE_READ : ONE_FAILED;
}

} // namespace

bool fillPass(TarnModel* model, const Input& in, Failure* failure)
{
    WholePass whole(model, in, failure);
    const Pass& pass = whole.pass;
    bool ok = whole.walk<true, false>();
    if (ok && (pass.vertices != model->vertexcount || pass.normals != model->normalcount ||
               pass.texcoords != model->texcoordcount || pass.triangles != model->trianglecount ||
               pass.groupsMet != model->groupcount ||
               pass.library != std::string_view(model->mtllib ? model->mtllib : "")))
        ok = changedFile(model->path, failure);
    return ok;
}

namespace {

// Arrays that many threads fill ask for huge pages, which saves most of the
// faults and lets the threads clear 2 MiB at a time side by side. Fewer
// threads, or more on fewer cores, do without: where freed memory goes back
// to a virtual machine's host, a huge page the host must find again costs
// far more than its small pages, and they can't spread that (one or two
// threads read up to twice as fast without; four gained a little, eight and
// more a third).
const unsigned int hugePageThreads = 4;

void* allocLarge(size_t count, size_t size, bool hugePages)
{
    void* block = allocArray(count, size);
    if (!block || !hugePages)
        return block;
#ifdef MADV_HUGEPAGE
    const uintptr_t huge = uintptr_t(1) << 21;
    uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + huge - 1) & ~(huge - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(block) + count * size) & ~(huge - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
    return block;
}

float* allocFloats(unsigned int count, int width, bool hugePages)
{
    return static_cast<float*>(
        allocLarge(size_t(width) * (size_t(count) + 1), sizeof(float), hugePages));
}

} // namespace

bool allocateArrays(TarnModel* model, Failure* failure, bool hugePages)
{
    model->vertices = allocFloats(model->vertexcount, 3, hugePages);
    if (model->normalcount)
        model->normals = allocFloats(model->normalcount, 3, hugePages);
    if (model->texcoordcount)
        model->texcoords = allocFloats(model->texcoordcount, 2, hugePages);
    model->triangles = static_cast<TarnTriangle*>(
        allocLarge(model->trianglecount, sizeof(TarnTriangle), hugePages));
    if (!model->vertices || (model->normalcount && !model->normals) ||
        (model->texcoordcount && !model->texcoords) || !model->triangles)
        return outOfMemory(model, failure);
    return true;
}

namespace {

// Reading on several threads. The file is cut into chunks at line starts
// where no face goes on; each chunk is counted on its own, the reading
// thread then does, in file order, what depends on the lines before (groups,
// libraries, materials, the first error), and each chunk is filled into its
// own slices of the arrays.

// Whether a chunk may start at the line that begins at p, the whole lines
// from known on having been read: this line must start with a word that
// can't be a further corner, and the last word before it, over blank lines,
// must have been read and must hold no "f". A face keyword that ends its
// line takes the next word, across line ends, as its first corner; one can
// also follow a corner within a word ("0f0"), so any "f" in the last word
// counts.
bool cutsCleanly(const char* known, const char*, const char* p)
{
    char c = *p;
    if (isSpace(c) || c == '\r' || c == '+' || c == '-' || unsigned(c - '0') <= 9)
        return false;
    const char* q = p - 1;
    while (q > known && (isSpace(q[-1]) || q[-1] == '\r'))
        --q;
    if (q == known)
        return false;
    for (; q > known && !isSpace(q[-1]) && q[-1] != '\r'; --q)
        if (q[-1] == 'f')
            return false;
    return true;
}

void countChunk(TarnModel* model, const Input& in, Chunk* chunk)
{
    // Kept past the walk: what it counted stands even when memory ran out.
    std::optional<Pass> pass;
    walkChunk(
        in, *chunk, 1, false,
        [&](Scanner* s) {
            pass.emplace(model, s, &chunk->failure, chunk);
            pass->group = &chunk->counter;
            bool ok = walk<Strict<false, false>>(&*pass);
            chunk->segments.push_back(Segment{chunk->counter.trianglecount, nullptr, 0, 0, 0});
            return ok;
        },
        [&] {
            chunk->outOfMemory = true;
            return outOfMemory(model, &chunk->failure);
        },
        [&](const Scanner& s, bool ok) {
            chunk->outOfMemory |= s.readError == scannerOutOfMemory;
            chunk->lines = s.line - 1;
            chunk->vertices = pass->vertices;
            chunk->normals = pass->normals;
            chunk->texcoords = pass->texcoords;
            chunk->triangles = pass->triangles;
            chunk->failed = !ok;
        });
}

void fillChunk(TarnModel* model, const Input& in, Chunk* chunk)
{
    walkChunk(
        in, *chunk, chunk->firstLine, false,
        [&](Scanner* s) {
            Pass pass(model, s, &chunk->failure, chunk);
            pass.vertices = chunk->vertexBase;
            pass.normals = chunk->normalBase;
            pass.texcoords = chunk->texcoordBase;
            pass.triangles = chunk->triangleBase;
            pass.trianglesEnd = unsigned(chunk->triangleBase + chunk->triangles);
            const Segment& first = chunk->segments[0];
            pass.group = first.group;
            pass.material = first.material;
            pass.slot = first.group->triangleidx + first.start;
            pass.slotEnd = pass.slot + first.triangles;
            bool ok = walk<Strict<true, false>>(&pass);
            if (ok &&
                (pass.slot != pass.slotEnd || pass.segment + 1 != chunk->segments.size() ||
                 !chunk->filledTo(pass.vertices, pass.normals, pass.texcoords, pass.triangles)))
                ok = changedFile(&pass);
            return ok;
        },
        [&]() -> bool { throw; },
        [&](const Scanner& s, bool ok) {
            chunk->failed = !ok;
            chunk->outOfMemory = s.readError == scannerOutOfMemory;
        });
}

// OUT_OF_MEMORY: memory ran out on threads, which take more of it than one
// (each has its own malloc arena); one thread reads again from the start.
enum Outcome { READ, FAILED, ONE_THREAD, OUT_OF_MEMORY };

// Frees the messages the chunks hold: the read reports its own.
void dropChunkFailures(std::vector<Chunk>& chunks)
{
    for (Chunk& chunk : chunks)
        handOver(&chunk.failure, nullptr, 0);
}

Outcome outOfMemory(std::vector<Chunk>& chunks)
{
    dropChunkFailures(chunks);
    return OUT_OF_MEMORY;
}

Outcome failWith(std::vector<Chunk>& chunks, Failure* failure, Chunk& failed)
{
    if (failed.outOfMemory)
        return outOfMemory(chunks);
    fail(failure, failed.failure.toStdout, "%s", failed.failure.message);
    failure->line = failed.failure.line;
    dropChunkFailures(chunks);
    return FAILED;
}

// The counting merge: groups created and libraries read in file order, each
// chunk's first line and first entries, the group sizes.
Outcome mergeCounts(TarnModel* model, std::vector<Chunk>& chunks, const FileCounts& file,
                    Failure* failure)
{
    std::unordered_map<std::string, TarnGroup*> groups;
    TarnGroup* current = tarnGetOrAddGroup(model, "default");
    if (!current)
        return outOfMemory(chunks);
    groups.emplace(current->name, current);
    Pass library(model, nullptr, failure);
    Outcome outcome = READ;
    struct Play {
        TarnModel* model;
        std::vector<Chunk>& chunks;
        Failure* failure;
        std::unordered_map<std::string, TarnGroup*>& groups;
        TarnGroup*& current;
        Pass& library;
        Outcome& outcome;

        static bool counted(const Chunk& chunk)
        {
            return !chunk.failed && chunk.segments.size() == chunk.events.size() + 1;
        }
        void segment(Chunk& chunk, size_t i)
        {
            if (counted(chunk))
                current->trianglecount += chunk.segments[i].triangles;
        }
        bool event(Chunk& chunk, size_t, size_t i)
        {
            ChunkEvent& event = chunk.events[i];
            event.line += chunk.firstLine - 1;
            if (event.kind == 'g') {
                auto found = groups.find(event.text);
                if (found == groups.end()) {
                    current = addGroup(
                        model,
                        copyWord(Word{event.text.data(), event.text.data() + event.text.size()}));
                    if (!current) {
                        outcome = outOfMemory(chunks);
                        return false;
                    }
                    groups.emplace(event.text, current);
                } else {
                    current = found->second;
                }
                // The segment after a group line holds the group it opens.
                if (counted(chunk))
                    chunk.segments[i + 1].group = current;
            } else if (event.kind == 'm' &&
                       !readLibrary(&library, Word{event.text.data(),
                                                   event.text.data() + event.text.size()})) {
                if (!failure->outOfMemory) {
                    dropChunkFailures(chunks);
                    outcome = FAILED;
                    return false;
                }
                handOver(failure, nullptr, 0);
                outcome = outOfMemory(chunks);
                return false;
            }
            return true;
        }
        bool chunkEnd(Chunk& chunk)
        {
            if (counted(chunk))
                return true;
            // A counting chunk's lines are numbered from its start.
            if (chunk.failure.line)
                chunk.failure.line += chunk.firstLine - 1;
            outcome = chunk.failed ? failWith(chunks, failure, chunk) : outOfMemory(chunks);
            return false;
        }
    } play{model, chunks, failure, groups, current, library, outcome};
    if (!playInFileOrder(chunks, play))
        return outcome;
    model->vertexcount = unsigned(file.vertices);
    model->normalcount = unsigned(file.normals);
    model->texcoordcount = unsigned(file.texcoords);
    model->trianglecount = unsigned(file.triangles);
    // Left uncleared: the chunks write every entry, and clearing them here
    // would fault in all their pages on this one thread.
    for (TarnGroup* group = model->groups; group; group = group->next) {
        group->triangleidx = static_cast<unsigned int*>(
            allocUncleared(size_t(group->trianglecount) + 1, sizeof(unsigned int)));
        if (!group->triangleidx)
            return outOfMemory(chunks);
        group->triangleidx[group->trianglecount] = roomEnd;
        group->trianglecount = 0;
    }
    return READ;
}

struct Missing {
    size_t chunk, event;
};

// The material merge: every segment's group, material and place in its
// group, and the materials of the groups, as the filling pass sets them.
void mergeMaterials(TarnModel* model, std::vector<Chunk>& chunks, std::vector<Missing>* missing)
{
    std::unordered_map<std::string_view, unsigned int> materials;
    for (unsigned int i = 0; model->materials && i < model->materialcount; ++i)
        materials.emplace(std::string_view(model->materials[i].name), i);
    struct Play {
        std::unordered_map<std::string_view, unsigned int>& materials;
        std::vector<Missing>* missing;
        TarnGroup* group;
        unsigned int material = 0;

        void segment(Chunk& chunk, size_t i)
        {
            Segment& segment = chunk.segments[i];
            segment.group = group;
            segment.material = material;
            segment.start = group->trianglecount;
            group->trianglecount += segment.triangles;
        }
        bool event(Chunk& chunk, size_t c, size_t i)
        {
            const ChunkEvent& event = chunk.events[i];
            if (event.kind == 'm')
                return true;
            if (event.kind == 'g') {
                group = chunk.segments[i + 1].group;
            } else {
                auto found = materials.find(event.text);
                material = found == materials.end() ? 0 : found->second;
                if (found == materials.end())
                    missing->push_back(Missing{c, i});
            }
            group->material = material;
            return true;
        }
        bool chunkEnd(Chunk&) { return true; }
    } play{materials, missing, tarnLookupGroup(model, "default")};
    playInFileOrder(chunks, play);
}

Outcome readChunks(TarnModel* model, const Input& in, unsigned int threads, Failure* failure,
                   std::vector<Chunk>& chunks)
{
    uint64_t size = in.size;
    Crew crew(unsigned(std::min<uint64_t>(threads, size / fixedChunkBytes() + 1)));
    std::vector<uint64_t> cuts = cutIntoFixedChunks(in, size, cutsCleanly, &crew);
    Outcome outcome = READ;
    std::vector<Missing> missing;
    auto merge = [&]() {
        FileCounts file;
        if (!placeChunks(chunks, &file)) {
            dropChunkFailures(chunks);
            outcome = ONE_THREAD;
            return false;
        }
        outcome = mergeCounts(model, chunks, file, failure);
        if (outcome != READ)
            return false;
        if (readProgress)
            progressReport(readProgress, size, size);
        unsigned int faulting = std::min(crew.threads(), coresAvailable());
        if (!allocateArrays(model, failure, faulting >= hugePageThreads)) {
            handOver(failure, nullptr, 0);
            outcome = outOfMemory(chunks);
            return false;
        }
        try {
            mergeMaterials(model, chunks, &missing);
        } catch (const std::bad_alloc&) {
            outcome = outOfMemory(chunks);
            return false;
        }
        return true;
    };
    Chunked read = readOnChunks(
        &crew, cuts, &chunks, [&](Chunk* chunk) { countChunk(model, in, chunk); }, merge,
        [&](Chunk* chunk) { fillChunk(model, in, chunk); });
    if (read == Chunked::UNCUT)
        return ONE_THREAD;
    if (read == Chunked::MERGED)
        return outcome;

    size_t count = chunks.size();
    size_t failedAt = count;
    for (size_t i = 0; i < count && failedAt == count; ++i)
        if (chunks[i].failed)
            failedAt = i;
    for (const Missing& m : missing) {
        if (m.chunk > failedAt || (m.chunk == failedAt && m.event >= chunks[m.chunk].eventsPassed))
            break;
        const ChunkEvent& event = chunks[m.chunk].events[m.event];
        missingMaterial(model->path, event.line, event.text.data(), event.text.size());
    }
    if (failedAt < count)
        return failWith(chunks, failure, chunks[failedAt]);
    dropChunkFailures(chunks);
    return READ;
}

// Memory may run out anywhere between the passes too: the read then fails
// like any other that runs out.
Outcome readParallel(TarnModel* model, const Input& in, unsigned int threads, Failure* failure)
{
    std::vector<Chunk> chunks;
    try {
        return readChunks(model, in, threads, failure, chunks);
    } catch (const std::bad_alloc&) {
        return outOfMemory(chunks);
    }
}

// An empty model of path; null when memory runs out.
TarnModel* newModel(const char* path)
{
    TarnModel* model = static_cast<TarnModel*>(calloc(1, sizeof(TarnModel)));
    char* copy = model ? strdup(path) : nullptr;
    if (!copy) {
        free(model);
        return nullptr;
    }
    model->path = copy;
    return model;
}

// Reads the model named path from in; opened is the file's state when it
// was opened, or null for memory.
TarnModel* readModelFrom(const char* path, const Input& in, const struct stat* opened,
                         Failure* failure, int threads)
{
    TarnModel* model = newModel(path);
    if (!model) {
        fail(failure, false, "tarnReadOBJ() failed: can't read data file \"%s\": out of memory.",
             path);
        return nullptr;
    }
    Outcome outcome = ONE_THREAD;
    unsigned int use = in.file && !opened ? 1 : readThreads(threads, in.size, 2);
    if (use > 1)
        outcome = readParallel(model, in, use, failure);
    if (outcome == OUT_OF_MEMORY) {
        tarnFreeModel(model);
        model = newModel(path);
        outcome = ONE_THREAD;
        if (!model) {
            fail(failure, false,
                 "tarnReadOBJ() failed: can't read data file \"%s\": out of memory.", path);
            return nullptr;
        }
    }
    bool ok = outcome == READ;
    if (outcome == ONE_THREAD) {
        // One pass reports as one sweep over the file; a second one, where
        // filling stopped, reports nothing more before the end.
        if (readProgress && !readProgress->opened && !readProgress->reported)
            readProgress->passes = 1;
        OnePass one = onePass(model, in, failure);
        ok = one == ONE_READ || (one == ONE_COUNTED && allocateArrays(model, failure));
        if (one == ONE_COUNTED && ok) {
            if (in.file)
                rewind(in.file);
            ok = fillPass(model, in, failure);
        }
    }
    // The passes check what they can of each other, but a file written to
    // while it was read, in place, may give them the same counts and names
    // and still mix two versions; whatever failed on such a file failed on
    // a mix.
    if (opened && !unchangedSince(path, *opened))
        ok = changedFile(path, failure);
    if (!ok) {
        tarnFreeModel(model);
        return nullptr;
    }
    return model;
}

TarnModel* readModel(const char* path, Failure* failure, int threads)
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
    struct stat st;
    bool known = fstat(fileno(stream), &st) == 0;
    TarnModel* model =
        readModelFrom(path, Input(stream, fileno(stream), known ? uint64_t(st.st_size) : 0),
                      known ? &st : nullptr, failure, threads);
    fclose(stream);
    return model;
}

} // namespace

} // namespace tarn

using namespace tarn;

TarnModel* tarn::tryReadOBJ(const char* path, int threads, char* error, size_t errorsize,
                            unsigned long* line)
{
    Failure failure = {};
    TarnModel* model = readModel(path, &failure, threads);
    if (line)
        *line = model ? 0 : failure.line;
    if (!model)
        handOver(&failure, error, errorsize);
    return model;
}

TarnModel* tarn::tryReadOBJ(const char* name, const char* data, size_t size, int threads,
                            char* error, size_t errorsize, unsigned long* line)
{
    Failure failure = {};
    TarnModel* model = readModelFrom(name, Input(data, size), nullptr, &failure, threads);
    if (line)
        *line = model ? 0 : failure.line;
    if (!model)
        handOver(&failure, error, errorsize);
    return model;
}

TarnModel* tarnTryReadOBJ(const char* path, char* error, size_t errorsize)
{
    Failure failure = {};
    TarnModel* model = readModel(path, &failure, -1);
    if (!model)
        handOver(&failure, error, errorsize);
    return model;
}

TarnModel* tarnReadOBJ(const char* path)
{
    Failure failure = {};
    TarnModel* model = readModel(path, &failure, -1);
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
}
