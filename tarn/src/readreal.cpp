// readreal.cpp: reading OBJ files as exporters write them.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "read/events.h"
#include "read/faces.h"
#include "read/indices.h"
#include "read/pipeline.h"
#include "read/walk.h"
#include "realfile.h"
#include "require.h"

namespace tarn {

namespace {

// ---- Growing arrays --------------------------------------------------------

// A malloc'ed array that doubles as it fills, so that one pass suffices;
// or, borrowed, a slice of a larger array that it must not outgrow.
template <typename T> struct Grow {
    T* data = nullptr;
    size_t size = 0, capacity = 0;
    bool borrowed = false;

    ~Grow()
    {
        if (!borrowed)
            free(data);
    }
    void borrow(T* slice, size_t entries)
    {
        data = slice;
        size = 0;
        capacity = entries;
        borrowed = true;
    }
    bool reserve(size_t more)
    {
        if (size + more <= capacity)
            return true;
        if (borrowed)
            return false;
        size_t wanted = capacity ? capacity : 8;
        while (wanted < size + more)
            wanted *= 2;
        T* grown = static_cast<T*>(realloc(data, wanted * sizeof(T)));
        if (!grown)
            return false;
        data = grown;
        capacity = wanted;
        return true;
    }
    // The array at its exact size (room for one entry when empty), handed
    // over; the larger block when shrinking fails.
    T* release()
    {
        T* exact = static_cast<T*>(realloc(data, (size ? size : 1) * sizeof(T)));
        if (!exact)
            exact = data;
        data = nullptr;
        size = capacity = 0;
        return exact;
    }
};

// ---- Keywords --------------------------------------------------------------

// Keywords of OBJ files whose data a model has no place for.
const char* const unkeptKeywords[] = {
    "vp",        "cstype", "curv",   "curv2", "surf",  "parm",     "trim",     "hole",
    "scrv",      "sp",     "end",    "deg",   "bmat",  "step",     "con",      "call",
    "csh",       "maplib", "usemap", "lod",   "bevel", "c_interp", "d_interp", "shadow_obj",
    "trace_obj", "ctech",  "stech",  "mg",    "res",   "scmp",     "fo"};

bool isUnkept(Word keyword)
{
    for (const char* unkept : unkeptKeywords)
        if (keyword.size() == strlen(unkept) && memcmp(keyword.begin, unkept, keyword.size()) == 0)
            return true;
    return false;
}

// The kind of a line by its whole keyword, as the real-file dialect has it.
__attribute__((always_inline)) inline Line realLineKind(Word keyword)
{
    const char* k = keyword.begin;
    size_t size = keyword.size();
    if (k[0] == '#')
        return Line::COMMENT;
    if (size == 1 && k[0] == 'v')
        return Line::POSITION;
    if (size == 1 && k[0] == 'f')
        return Line::FACE;
    if (size == 2 && k[0] == 'v' && k[1] == 'n')
        return Line::NORMAL;
    if (size == 2 && k[0] == 'v' && k[1] == 't')
        return Line::TEXCOORD;
    if (size == 1 && (k[0] == 'l' || k[0] == 'p'))
        return k[0] == 'l' ? Line::POLYLINE : Line::POINTS;
    if (size == 1 && (k[0] == 'g' || k[0] == 'o'))
        return Line::GROUP;
    if (size == 1 && k[0] == 's')
        return Line::SMOOTHING;
    if (size == 6 && memcmp(k, "usemtl", 6) == 0)
        return Line::USE_MATERIAL;
    if (size == 6 && memcmp(k, "mtllib", 6) == 0)
        return Line::LIBRARY;
    return Line::OTHER;
}

// ---- The walk --------------------------------------------------------------

// An index beyond the entries read so far: allowed if the file holds it in
// the end, which only the end of the file tells.
struct Ahead {
    int64_t index;
    unsigned long line;
    uint64_t order;     // among the indices ahead of every kind, in file order
    const char* naming; // what names it: "face", "polyline" or "point line"
};

struct GroupFill {
    TarnGroup* group;
    Grow<unsigned int> triangles;
    unsigned int material;  // in force when the group first came
    unsigned int place = 0; // in the group list, counted from its end
    // Reading on several threads: the triangles counted in it so far, and
    // the material of its first.
    unsigned int counted = 0;
    unsigned int firstMaterial = 0;
};

// Reading on several threads. The file is cut at line starts that no
// backslash joins to the line before, so each chunk reads alone as it reads
// in the whole file. Counting a chunk finds its entries, its triangles and
// the lines whose effect lasts (groups, materials, libraries, smoothing); the
// reading thread plays those in file order, as one thread reading would,
// and sizes every array; then each chunk fills its own slices.

// The triangles between two events, with the state they are read in.
using ChunkSegment = ChunkSegmentOf<GroupFill>;

// The polylines and points read, and their corners; a chunk keeps its own,
// joined to the others' in file order once all are read.
struct ElementFill {
    Grow<TarnElement> lines, points;
    Grow<unsigned int> vertices;
    Grow<unsigned int> texcoords; // empty until a corner has one
};

struct ChunkFill : ChunkCounts {
    std::vector<ChunkEvent> events;
    std::vector<ChunkSegment> segments;      // one more than events
    bool colored = false;                    // a position came with a colour
    bool objLine = false, otherLine = false; // as Reader has them
    bool failed = false;
    bool changed = false;          // filling met other lines than counting
    unsigned int totals[3] = {};   // of the file: positions, texture coordinates, normals
    size_t segment = 0;            // filling: the segment being read
    std::vector<GroupFill> slices; // filling: each segment's share of its group
    Warnings warnings;             // filling: tagged with the segment they came in
    Failure failure = {};
    ElementFill elements;
};

struct Reader {
    const char* path = nullptr;
    Scanner* s = nullptr;
    Failure* failure = nullptr;
    Warnings* warnings = nullptr;
    TarnModel* model = nullptr;

    Grow<float> vertices, normals, texcoords, colors;
    Grow<TarnTriangle> triangles;
    // Beside triangles once a triangle needs them, empty before (in a
    // chunk: borrowed when the model has them).
    Grow<unsigned int> triangleMaterials, triangleSmoothing;
    unsigned int vertexcount = 0, normalcount = 0, texcoordcount = 0;
    // Per kind (positions, texture coordinates, normals), the indices ahead
    // that are larger than every earlier one still ahead, in file order:
    // whatever the file's count, the first of them beyond it is the
    // earliest index out of range.
    std::deque<Ahead> ahead[3];
    uint64_t aheadCount = 0;
    // The text of each index ahead that saturated, by its order.
    std::unordered_map<uint64_t, std::string> aheadText;

    std::unordered_map<std::string, GroupFill*> groups;
    std::vector<GroupFill*> groupOrder;
    GroupFill* group = nullptr;

    // Material names in order of first use; 0 stands for "none yet".
    std::vector<std::string> materialNames{std::string()};
    std::unordered_map<std::string, unsigned int> materialIds;
    std::vector<unsigned long> materialLines{0};
    unsigned int material = 0;
    unsigned int smoothing = 0;

    std::vector<TarnMaterial> libraryMaterials;
    std::vector<std::string> libraries;          // as first named
    std::unordered_set<std::string> libraryKeys; // of every name met (libraryKey)
    FileIdentities libraryFiles;                 // of every library read
    bool namedMaterials = false;                 // an mtllib or usemtl line came
    bool objLine = false;   // a line began with an OBJ keyword, read or skipped
    bool otherLine = false; // a line began with a word that is none

    unsigned long line = 0;      // of the keyword being handled
    const char* naming = "face"; // the kind of line whose indices are read
    ElementFill ownElements;
    ElementFill* elements = &ownElements;

    // One chunk of a read on several threads, or null: the arrays are
    // slices of the model's, and the lines before the chunk have decided
    // its groups, materials and the counts of every kind.
    ChunkFill* chunk = nullptr;
    unsigned int triangleBase = 0;

    ~Reader()
    {
        for (GroupFill* fill : groupOrder)
            delete fill;
        for (TarnMaterial& m : libraryMaterials)
            freeMaterialFields(&m);
    }

    bool error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Where memory ran out says nothing about the file: no line.
    bool outOfMemory()
    {
        fail(failure, false, "%s: out of memory", path);
        return false;
    }
};

bool Reader::error(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    fail(failure, false, "%s:%lu: %s", path, line, text);
    return false;
}

// The word at the cursor, for a message about it.
std::string wordAt(Scanner* s)
{
    if (*s->cur == '\n')
        return "the line's end";
    const char* end = s->cur;
    while (!isSpace(*end))
        ++end;
    return shownText(s->cur, end);
}

// After a line's data: only a comment may follow.
__attribute__((noinline)) bool endLineAfter(Reader* r)
{
    Scanner* s = r->s;
    skipBlanksJoined(s);
    if (*s->cur == '\n' || *s->cur == '#') {
        skipLine(s);
        return true;
    }
    return r->error("bad number %s", wordAt(s).c_str());
}

// Most lines end where their data does.
inline bool endLine(Reader* r)
{
    return *r->s->cur == '\n' || endLineAfter(r);
}

// A number that stands alone as a word.
inline bool readNumber(Scanner* s, float* value)
{
    skipBlanksJoined(s);
    const char* start = s->cur;
    if (*start == '\n' || *start == '#' || !readFloat(s, value))
        return false;
    if (!isSpace(*s->cur) && *s->cur != '#') {
        s->cur = const_cast<char*>(start);
        return false;
    }
    return true;
}

bool missingNumber(Reader* r, const char* what, int needed, int got)
{
    if (*r->s->cur != '\n' && *r->s->cur != '#')
        return r->error("bad number %s", wordAt(r->s).c_str());
    return r->error("%s needs %d number%s, the line has %d", what, needed, needed > 1 ? "s" : "",
                    got);
}

bool tooMany(Reader* r, const char* what)
{
    return r->error("the file holds more %s than a model can", what);
}

bool readPosition(Reader* r)
{
    Scanner* s = r->s;
    if (!countUp(r, &r->vertexcount, "positions"))
        return false;
    if (!r->vertices.reserve(3))
        return r->outOfMemory();
    float* xyz = r->vertices.data + r->vertices.size;
    for (int i = 0; i < 3; ++i)
        if (!readNumber(s, &xyz[i]))
            return missingNumber(r, "a position", 3, i);
    r->vertices.size += 3;
    if (*s->cur == '\n' && !r->colors.data)
        return true; // the common line: three numbers, and no colours so far
    float extra[4];
    int more = 0;
    while (more < 4 && readNumber(s, &extra[more]))
        ++more;
    // One more number is a weight, dropped; three or four are a colour.
    if (more >= 3 && !r->colors.data) {
        if (r->chunk || !r->colors.reserve(r->vertices.size))
            return r->outOfMemory();
        for (size_t i = 0; i < r->vertices.size - 3; ++i)
            r->colors.data[i] = i < 3 ? 0.0f : 1.0f;
        r->colors.size = r->vertices.size - 3;
    }
    if (r->colors.data) {
        if (!r->colors.reserve(3))
            return r->outOfMemory();
        float* rgb = r->colors.data + r->colors.size;
        for (int i = 0; i < 3; ++i)
            rgb[i] = more >= 3 ? extra[i] : 1.0f;
        r->colors.size += 3;
    }
    return endLine(r);
}

bool readVector(Reader* r, Grow<float>* array, unsigned int* count, int needed, int kept,
                const char* what, const char* plural)
{
    Scanner* s = r->s;
    if (!countUp(r, count, plural))
        return false;
    if (!array->reserve(size_t(kept)))
        return r->outOfMemory();
    float* entry = array->data + array->size;
    int got = 0;
    float dropped;
    for (; got < kept && readNumber(s, &entry[got]); ++got) {
    }
    if (got < needed)
        return missingNumber(r, what, needed, got);
    for (int i = got; i < kept; ++i)
        entry[i] = 0.0f;
    array->size += size_t(kept);
    if (got == kept && *s->cur != '\n')
        readNumber(s, &dropped); // the third texture coordinate, w
    return endLine(r);
}

const char* const kindName[3] = {"position", "texture coordinate", "normal"};

// Drops the indices ahead of kind k that count entries now hold.
void dropHeld(Reader* r, int k, uint64_t count)
{
    std::deque<Ahead>& ahead = r->ahead[k];
    while (!ahead.empty() && uint64_t(ahead.front().index) <= count)
        ahead.pop_front();
}

void noteAhead(Reader* r, int k, int64_t written, const char* text, unsigned int readSoFar)
{
    dropHeld(r, k, readSoFar);
    std::deque<Ahead>& ahead = r->ahead[k];
    if (ahead.empty() || written > ahead.back().index) {
        if (written == INT64_MAX)
            r->aheadText.emplace(r->aheadCount, integerText(text, written));
        ahead.push_back(Ahead{written, r->line, r->aheadCount++, r->naming});
    }
}

// The index of kind k that resolve could not take from the entries read so
// far: one ahead of them, or a fault. Kept out of line so that the common
// case stays small where every corner inlines it.
__attribute__((noinline)) bool resolveBeyond(Reader* r, int64_t written, const char* text,
                                             unsigned int readSoFar, int k, unsigned int* index)
{
    if (written > 0 && r->chunk) {
        if (written > int64_t(r->chunk->totals[k]))
            return r->error("%s names %s %s beyond the file's", r->naming, kindName[k],
                            integerText(text, written).c_str());
        *index = unsigned(written);
        return true;
    }
    if (written > 0) {
        noteAhead(r, k, written, text, readSoFar);
        *index = written > int64_t(UINT_MAX) ? UINT_MAX : unsigned(written);
        return true;
    }
    if (written == 0)
        return r->error("%s names %s 0; indices count from 1", r->naming, kindName[k]);
    return r->error("%s names %s %s, only %u come before it", r->naming, kindName[k],
                    integerText(text, written).c_str(), readSoFar);
}

// Resolves one index of kind k, written at text; readSoFar entries came
// before it.
__attribute__((always_inline)) inline bool resolve(Reader* r, int64_t written, const char* text,
                                                   unsigned int readSoFar, int k,
                                                   unsigned int* index)
{
    return resolveHeld(written, readSoFar, index) ||
           resolveBeyond(r, written, text, readSoFar, k, index);
}

// One corner: "v", "v/t", "v//n" or "v/t/n", a trailing "/" allowed.
__attribute__((always_inline)) inline bool readCorner(Reader* r, CornerIndex* corner)
{
    Scanner* s = r->s;
    const char* p = s->cur;
    const char *at = p, *atT = p, *atN = p;
    int64_t v, t = 0, n = 0;
    bool hasT = false, hasN = false;
    if (parseInteger(&p, &v)) {
        if (*p == '/') {
            atT = ++p;
            hasT = parseInteger(&p, &t);
            if (*p == '/') {
                atN = ++p;
                hasN = parseInteger(&p, &n);
            }
            if (*p == '/' && (hasT || hasN))
                ++p;
        }
        if (isSpace(*p) || *p == '#') {
            s->cur = const_cast<char*>(p);
            corner->texcoord = corner->normal = 0;
            return resolve(r, v, at, r->vertexcount, 0, &corner->vertex) &&
                   (!hasT || resolve(r, t, atT, r->texcoordcount, 1, &corner->texcoord)) &&
                   (!hasN || resolve(r, n, atN, r->normalcount, 2, &corner->normal));
        }
    }
    return r->error("bad %s corner %s", r->naming, wordAt(s).c_str());
}

// Reading on one thread, the first triangle whose material is not its
// group's first, or that is in a smoothing group, starts the array: the
// earlier triangles get what they had, and most files need neither.
bool startTriangleMaterials(Reader* r)
{
    Grow<unsigned int>& kept = r->triangleMaterials;
    if (!kept.reserve(r->triangles.size + 1))
        return false;
    for (const GroupFill* fill : r->groupOrder)
        for (size_t i = 0; i < fill->triangles.size; ++i)
            kept.data[fill->triangles.data[i]] = fill->firstMaterial;
    kept.size = r->triangles.size;
    return true;
}

bool startTriangleSmoothing(Reader* r)
{
    Grow<unsigned int>& kept = r->triangleSmoothing;
    if (!kept.reserve(r->triangles.size + 1))
        return false;
    memset(kept.data, 0, r->triangles.size * sizeof(unsigned int));
    kept.size = r->triangles.size;
    return true;
}

// The material and smoothing group of the triangle about to be added, in
// the arrays that hold them, each started when first needed; false when
// memory runs out.
__attribute__((noinline)) bool keepMaterialAndSmoothing(Reader* r)
{
    if (!r->chunk && ((!r->triangleMaterials.data && r->material != r->group->firstMaterial &&
                       !startTriangleMaterials(r)) ||
                      (!r->triangleSmoothing.data && r->smoothing && !startTriangleSmoothing(r))))
        return false;
    if ((r->triangleMaterials.data && !r->triangleMaterials.reserve(1)) ||
        (r->triangleSmoothing.data && !r->triangleSmoothing.reserve(1)))
        return false;
    if (r->triangleMaterials.data)
        r->triangleMaterials.data[r->triangleMaterials.size++] = r->material;
    if (r->triangleSmoothing.data)
        r->triangleSmoothing.data[r->triangleSmoothing.size++] = r->smoothing;
    return true;
}

__attribute__((always_inline)) inline bool addTriangle(Reader* r, const CornerIndex& a,
                                                       const CornerIndex& b, const CornerIndex& c)
{
    if (r->triangleBase + r->triangles.size >= UINT_MAX - 1)
        return tooMany(r, "triangles");
    if (!r->triangles.reserve(1) || !r->group->triangles.reserve(1))
        return r->outOfMemory();
    if (!r->chunk && !r->group->triangles.size)
        r->group->firstMaterial = r->material;
    // Most triangles need neither array.
    if ((r->triangleMaterials.data || r->triangleSmoothing.data ||
         (!r->chunk && (r->material != r->group->firstMaterial || r->smoothing))) &&
        !keepMaterialAndSmoothing(r))
        return r->outOfMemory();
    TarnTriangle* t = &r->triangles.data[r->triangles.size];
    setTriangle(t, a, b, c);
    r->group->triangles.data[r->group->triangles.size++] =
        r->triangleBase + unsigned(r->triangles.size++);
    return true;
}

// A face of a real file: its corners up to its line's end or a comment,
// over joined lines; one with fewer than three is skipped with a warning.
struct RealFace {
    Reader* r;

    __attribute__((always_inline)) bool more(int)
    {
        Scanner* s = r->s;
        skipBlanksJoined(s);
        return *s->cur != '\n' && *s->cur != '#';
    }

    __attribute__((always_inline)) bool corner(int, CornerIndex* out) { return readCorner(r, out); }

    __attribute__((always_inline)) bool triangle(const CornerIndex& a, const CornerIndex& b,
                                                 const CornerIndex& c)
    {
        return addTriangle(r, a, b, c);
    }

    __attribute__((always_inline)) bool end(size_t count)
    {
        skipLine(r->s);
        if (count < 3)
            skipped(r);
        return true;
    }

    __attribute__((noinline)) static void skipped(Reader* r)
    {
        r->warnings->add("face<3", r->path, r->line,
                         "skipped {n} face{s} with fewer than three corners");
    }
};

__attribute__((always_inline)) inline bool readFace(Reader* r)
{
    RealFace face{r};
    return fanCorners(face);
}

// An "l" or "p" line: its corners' positions and texture coordinates (a
// normal is dropped: neither kind has one), with the group and material in
// force. A polyline needs two corners, points one.
bool readElement(Reader* r, bool polyline)
{
    struct Naming {
        Reader* r;
        ~Naming() { r->naming = "face"; }
    } naming{r};
    r->naming = polyline ? "polyline" : "point line";
    Scanner* s = r->s;
    ElementFill* e = r->elements;
    size_t first = e->vertices.size;
    for (;;) {
        skipBlanksJoined(s);
        if (*s->cur == '\n' || *s->cur == '#')
            break;
        CornerIndex corner = {0, 0, 0};
        if (!readCorner(r, &corner))
            return false;
        if (!e->vertices.reserve(1))
            return r->outOfMemory();
        e->vertices.data[e->vertices.size++] = corner.vertex;
        if (corner.texcoord && !e->texcoords.data) {
            if (!e->texcoords.reserve(e->vertices.size))
                return r->outOfMemory();
            memset(e->texcoords.data, 0, first * sizeof(unsigned int));
            e->texcoords.size = first;
            for (size_t i = first; i + 1 < e->vertices.size; ++i)
                e->texcoords.data[e->texcoords.size++] = 0;
        }
        if (e->texcoords.data) {
            if (!e->texcoords.reserve(1))
                return r->outOfMemory();
            e->texcoords.data[e->texcoords.size++] = corner.texcoord;
        }
    }
    skipLine(s);
    size_t count = e->vertices.size - first;
    if (count < (polyline ? 2u : 1u)) {
        e->vertices.size = first;
        if (e->texcoords.data)
            e->texcoords.size = first;
        if (polyline)
            r->warnings->add("l<2", r->path, r->line,
                             "skipped {n} polyline{s} with fewer than two corners");
        else
            r->warnings->add("p<1", r->path, r->line, "skipped {n} \"p\" line{s} without points");
        return true;
    }
    if (e->vertices.size >= UINT_MAX - 1)
        return tooMany(r, "corners of lines and points");
    Grow<TarnElement>& kept = polyline ? e->lines : e->points;
    if (!kept.reserve(1))
        return r->outOfMemory();
    kept.data[kept.size++] =
        TarnElement{unsigned(first), unsigned(count), r->material, r->group->place};
    return true;
}

// Null when memory runs out.
GroupFill* enterGroup(Reader* r, const std::string& name)
{
    auto found = r->groups.find(name);
    if (found != r->groups.end())
        return r->group = found->second;
    TarnGroup* group = addGroup(r->model, strdup(name.c_str()));
    if (!group)
        return nullptr;
    if (r->groupOrder.size() == r->groupOrder.capacity()) // so that the push cannot throw
        r->groupOrder.reserve(2 * r->groupOrder.size() + 1);
    GroupFill* fill = new GroupFill{group, {}, r->material};
    fill->place = unsigned(r->groupOrder.size());
    r->groupOrder.push_back(fill);
    r->groups.emplace(name, fill);
    return r->group = fill;
}

bool nextSegment(Reader* r, char kind, const std::string& text, unsigned int smoothing = 0);

// The name a g or o line gives its group.
std::string groupText(Scanner* s)
{
    Word name = groupName(s);
    return std::string(name.begin, name.size());
}

bool readGroup(Reader* r)
{
    std::string name = groupText(r->s);
    if (r->chunk)
        return nextSegment(r, 'g', name);
    return enterGroup(r, name) || r->outOfMemory();
}

// The smoothing group an s line's word names; false when it names none.
bool smoothingGroup(Word word, unsigned int* group)
{
    const char* p = word.begin;
    int64_t value;
    if (word.size() == 0 || isKeyword(word, "off"))
        *group = 0;
    else if (isKeyword(word, "on"))
        *group = 1;
    else if (parseInteger(&p, &value) && p == word.end && value >= 0 && value <= UINT_MAX)
        *group = unsigned(value);
    else
        return false;
    return true;
}

bool readSmoothing(Reader* r)
{
    Scanner* s = r->s;
    skipBlanksJoined(s);
    Word word = readWord(s);
    if (!smoothingGroup(word, &r->smoothing))
        return r->error("bad smoothing group %s", shownText(word.begin, word.end).c_str());
    return endLine(r) && (!r->chunk || nextSegment(r, 's', std::string(), r->smoothing));
}

void useMaterialNamed(Reader* r, const std::string& name)
{
    r->namedMaterials = true;
    if (name.empty()) {
        r->material = 0;
        return;
    }
    auto found = r->materialIds.find(name);
    if (found != r->materialIds.end()) {
        r->material = found->second;
        return;
    }
    r->material = unsigned(r->materialNames.size());
    r->materialIds.emplace(name, r->material);
    r->materialNames.push_back(name);
    r->materialLines.push_back(r->line);
}

bool useMaterial(Reader* r)
{
    std::string name = wordText(takeRestOfLine(r->s));
    if (r->chunk)
        return nextSegment(r, 'u', name);
    useMaterialNamed(r, name);
    return true;
}

// Whether a library stands at path.
bool isFile(const std::string& path)
{
    const char* bytes;
    size_t size;
    if (librarySource)
        return libraryBytes(path.c_str(), &bytes, &size);
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A library's name with empty and "." components dropped, so that
// "a.mtl", "./a.mtl" and ".//a.mtl" are known as one without a look at the
// disk. ".." stays: through a link it need not lead back.
std::string libraryKey(const std::string& name)
{
    std::string key = name[0] == '/' ? "/" : "";
    for (size_t at = 0; at < name.size();) {
        size_t end = std::min(name.find('/', at), name.size());
        if (end > at && !(end - at == 1 && name[at] == '.')) {
            if (!key.empty() && key.back() != '/')
                key += '/';
            key.append(name, at, end - at);
        }
        at = end + 1;
    }
    return key;
}

// The libraries of an mtllib line whose text is rest, each read once however
// often and in however many ways it is named.
bool useLibraries(Reader* r, const std::string& rest)
{
    r->namedMaterials = true;
    std::vector<std::string> names;
    bool whole =
        rest.find_first_of(" \t") != std::string::npos && isFile(directoryOf(r->path) + rest);
    if (whole) {
        names.push_back(rest);
    } else {
        size_t at = 0;
        while ((at = rest.find_first_not_of(" \t\v\f\r", at)) != std::string::npos) {
            size_t end = rest.find_first_of(" \t\v\f\r", at);
            names.push_back(rest.substr(at, end == std::string::npos ? end : end - at));
            at = end;
        }
    }
    for (const std::string& name : names) {
        free(r->model->mtllib);
        r->model->mtllib = nullptr;
        r->model->mtllib = ownedCopy(name);
        if (!r->libraryKeys.insert(libraryKey(name)).second)
            continue;
        bool again = false;
        if (!readRealLibrary(r->path, r->line, name, &r->libraryMaterials, &r->libraryFiles, &again,
                             r->warnings, r->failure))
            return false;
        if (!again)
            r->libraries.push_back(name);
    }
    return true;
}

bool readLibraries(Reader* r)
{
    std::string rest = wordText(takeRestOfLine(r->s));
    return r->chunk ? nextSegment(r, 'm', rest) : useLibraries(r, rest);
}

// Skips the rest of the line and the lines a backslash at its end joins to it.
void skipJoinedLines(Scanner* s)
{
    for (;;) {
        skipLine(s);
        const char* p = s->cur;
        while (p > s->buffer && isBlank(p[-1]))
            --p;
        if (p == s->buffer || p[-1] != '\\' || s->cur >= s->end)
            return;
        nextLine(s);
    }
}

// The first line of a kind of skipped keyword.
void warnSkipped(Reader* r, Word keyword, bool unkept, const std::string& key)
{
    std::string name = shownText(keyword.begin, keyword.end);
    name = name.substr(1, name.size() - 2);
    if (unkept)
        r->warnings->add(key, r->path, r->line,
                         "skipped {n} \"" + name + "\" line{s}: a model keeps no such data");
    else
        r->warnings->add(key, r->path, r->line,
                         "skipped {n} line{s} of the unknown keyword \"" + name + "\"");
}

// Skips the line of a keyword the model does not read (and the lines it
// continues onto), counting it in its kind's warning.
void skipKeyword(Reader* r, Word keyword)
{
    bool unkept = isUnkept(keyword);
    r->objLine |= unkept;
    r->otherLine |= !unkept;
    std::string key = std::string(unkept ? "unkept " : "unknown ") + wordText(keyword);
    if (!r->warnings->again(key))
        warnSkipped(r, keyword, unkept, key);
    skipJoinedLines(r->s);
}

// The first index ahead that the counts of the file's entries do not hold:
// the failure, with its line.
bool indexBeyond(Reader* r, const uint64_t* counts)
{
    int first = -1;
    for (int k = 0; k < 3; ++k) {
        dropHeld(r, k, counts[k]);
        if (!r->ahead[k].empty() &&
            (first < 0 || r->ahead[k].front().order < r->ahead[first].front().order))
            first = k;
    }
    if (first < 0)
        return false;
    const Ahead& beyond = r->ahead[first].front();
    auto text = r->aheadText.find(beyond.order);
    r->line = beyond.line;
    r->error("%s names %s %s, the file has %llu", beyond.naming, kindName[first],
             text != r->aheadText.end() ? text->second.c_str()
                                        : std::to_string(beyond.index).c_str(),
             static_cast<unsigned long long>(counts[first]));
    return true;
}

// After a failure, the rest of the file counted: the entries of every kind
// the file holds, and nothing read.
struct Recount {
    Scanner* s;
    uint64_t counts[3]; // positions, texture coordinates, normals
};

struct RealRecount {
    using Reading = Recount;
    static constexpr bool elements = true;

    static Scanner* scanner(Recount* c) { return c->s; }
    static bool begin(Recount* c)
    {
        skipJoinedLines(c->s); // the rest of the line that failed
        return true;
    }
    static Line keyword(Recount* c, Word* keyword)
    {
        *keyword = readWord(c->s);
        return realLineKind(*keyword);
    }
    static bool entry(Recount* c, int k)
    {
        ++c->counts[k];
        return skipLines(c);
    }
    static bool position(Recount* c) { return entry(c, 0); }
    static bool texcoord(Recount* c) { return entry(c, 1); }
    static bool normal(Recount* c) { return entry(c, 2); }
    static bool skipLines(Recount* c)
    {
        skipJoinedLines(c->s);
        return true;
    }
    static bool face(Recount* c) { return skipLines(c); }
    static bool element(Recount* c, bool) { return skipLines(c); }
    static bool smoothing(Recount* c) { return skipLines(c); }
    static bool other(Recount* c, Word) { return skipLines(c); }
    // As the walk reads them: these lines take no joined lines.
    static bool skipOne(Recount* c)
    {
        skipLine(c->s);
        return true;
    }
    static bool group(Recount* c) { return skipOne(c); }
    static bool useMaterial(Recount* c) { return skipOne(c); }
    static bool library(Recount* c) { return skipOne(c); }
    static void lineRead(Recount*, Line) {}
    static bool failed(Recount*) { return false; }
    static bool end(Recount* c) { return !c->s->readError; }
};

// After a failure, an index ahead before it that the file never holds is
// the earlier fault: the rest of the file is only counted to tell.
void earlierFault(Reader* r)
{
    if (r->ahead[0].empty() && r->ahead[1].empty() && r->ahead[2].empty())
        return;
    Recount recount{r->s, {r->vertexcount, r->texcoordcount, r->normalcount}};
    if (walk<RealRecount>(&recount))
        indexBeyond(r, recount.counts);
}

bool holdsNul(Reader* r)
{
    fail(r->failure, false, "%s: holds NUL bytes: not an OBJ text file", r->path);
    return false;
}

// The real-file dialect: whole keywords, as exporters write them; a line's
// data may go on over lines a backslash joins to it; unknown keywords are
// warnings. The first NUL ends the read, and so does a file of which no line
// is OBJ.
struct RealFile {
    using Reading = Reader;
    static constexpr bool elements = true;

    static Scanner* scanner(Reader* r) { return r->s; }

    static bool begin(Reader* r)
    {
        if (r->chunk && r->chunk->begin != 0)
            return true;
        if (const char* encoding = wideEncoding(r->s->cur)) {
            fail(r->failure, false, "%s: the file is %s text; OBJ files are read as UTF-8", r->path,
                 encoding);
            return false;
        }
        skipByteOrderMark(r->s);
        return true;
    }

    __attribute__((always_inline)) static Line keyword(Reader* r, Word* keyword)
    {
        Scanner* s = r->s;
        r->line = s->line;
        *keyword = readKeyword(s);
        if (s->nulSeen)
            return Line::STOP;
        return realLineKind(*keyword);
    }

    // Flattened: every call of the entry readers inlined, whatever room the
    // compiler's estimate leaves the line loop, as these lines are most of
    // a file.
    __attribute__((flatten)) static bool position(Reader* r) { return readPosition(r); }
    __attribute__((flatten)) static bool normal(Reader* r)
    {
        return readVector(r, &r->normals, &r->normalcount, 3, 3, "a normal", "normals");
    }
    __attribute__((flatten)) static bool texcoord(Reader* r)
    {
        return readVector(r, &r->texcoords, &r->texcoordcount, 1, 2, "a texture coordinate",
                          "texture coordinates");
    }
    static bool face(Reader* r) { return readFace(r); }
    static bool element(Reader* r, bool polyline) { return readElement(r, polyline); }
    static bool group(Reader* r) { return readGroup(r); }
    static bool smoothing(Reader* r) { return readSmoothing(r); }
    static bool useMaterial(Reader* r) { return ::tarn::useMaterial(r); }
    static bool library(Reader* r) { return readLibraries(r); }

    static bool other(Reader* r, Word keyword)
    {
        skipKeyword(r, keyword);
        return true;
    }

    static void lineRead(Reader* r, Line kind)
    {
        r->objLine |= kind != Line::OTHER && kind != Line::COMMENT;
    }

    static bool failed(Reader* r)
    {
        Scanner* s = r->s;
        earlierFault(r);
        // A NUL anywhere says more than a fault before it, and the block
        // that holds it may not have been read yet.
        while (!r->chunk && !s->nulSeen && !s->readError && skipSpace(s))
            skipLine(s);
        return s->nulSeen ? holdsNul(r) : false;
    }

    static bool end(Reader* r)
    {
        Scanner* s = r->s;
        // Bytes no text holds, or lines of which none is OBJ: another kind
        // of file, which would read as an empty model.
        if (s->nulSeen)
            return holdsNul(r);
        if (s->readError) {
            fail(r->failure, false, "%s: can't read the file: %s", r->path, scannerErrorText(s));
            return false;
        }
        if (!r->chunk && r->otherLine && !r->objLine) {
            fail(r->failure, false, "%s: no line reads as OBJ", r->path);
            return false;
        }
        return true;
    }
};

// ---- The model -------------------------------------------------------------

bool checkAhead(Reader* r)
{
    const uint64_t counts[3] = {r->vertexcount, r->texcoordcount, r->normalcount};
    return !indexBeyond(r, counts);
}

bool fillMaterials(Reader* r, std::vector<TarnMaterial>* table, std::vector<unsigned int>* indexOf);

// The table: material 0, the libraries' materials, then the names no
// library defines; *indexOf gets each material name's index in it.
bool buildMaterials(Reader* r, std::vector<unsigned int>* indexOf)
{
    if (!r->namedMaterials)
        return true;
    std::vector<TarnMaterial> table;
    size_t fromLibrary = r->libraryMaterials.size();
    // Reserved, so that moving the materials over cannot fail halfway.
    table.reserve(fromLibrary + r->materialNames.size() + 1);
    size_t defaultAt = fromLibrary;
    for (size_t i = 0; i < fromLibrary && defaultAt == fromLibrary; ++i)
        if (strcmp(r->libraryMaterials[i].name, "default") == 0)
            defaultAt = i;
    if (defaultAt < fromLibrary)
        table.push_back(r->libraryMaterials[defaultAt]);
    else
        table.push_back(defaultMaterial("default"));
    for (size_t i = 0; i < fromLibrary; ++i)
        if (i != defaultAt)
            table.push_back(r->libraryMaterials[i]);
    r->libraryMaterials.clear(); // the table owns them now

    try {
        return fillMaterials(r, &table, indexOf);
    } catch (...) {
        for (TarnMaterial& m : table)
            freeMaterialFields(&m);
        throw;
    }
}

// The names used, and the table finished.
bool fillMaterials(Reader* r, std::vector<TarnMaterial>* tablep, std::vector<unsigned int>* indices)
{
    TarnModel* model = r->model;
    std::vector<TarnMaterial>& table = *tablep;
    std::unordered_map<std::string_view, unsigned int> byName;
    for (size_t i = table.size(); i-- > 0;)
        byName[std::string_view(table[i].name)] = unsigned(i);
    std::vector<unsigned int>& indexOf = *indices;
    indexOf.assign(r->materialNames.size(), 0);
    for (size_t id = 1; id < r->materialNames.size(); ++id) {
        const std::string& name = r->materialNames[id];
        auto found = byName.find(name);
        if (found != byName.end()) {
            indexOf[id] = found->second;
            continue;
        }
        r->warnings->add("material " + name, r->path, r->materialLines[id],
                         "no material library defines the material \"" + escapedText(name) +
                             "\": it takes the default values");
        indexOf[id] = unsigned(table.size());
        table.push_back(defaultMaterial(name.c_str()));
        byName[std::string_view(table.back().name)] = indexOf[id];
    }

    model->materials = static_cast<TarnMaterial*>(malloc(table.size() * sizeof(TarnMaterial)));
    if (!model->materials) {
        for (TarnMaterial& m : table)
            freeMaterialFields(&m);
        table.clear();
        return r->outOfMemory();
    }
    memcpy(model->materials, table.data(), table.size() * sizeof(TarnMaterial));
    model->materialcount = unsigned(table.size());
    return true;
}

// The triangles and groups, read with material name indices, given their
// indices in the table. The triangles' own are dropped when, so given,
// each is its group's.
void moveMaterialsToModel(Reader* r, const std::vector<unsigned int>& indexOf)
{
    if (indexOf.empty())
        return;
    for (GroupFill* fill : r->groupOrder)
        fill->group->material =
            indexOf[fill->triangles.size ? fill->firstMaterial : fill->material];
    for (Grow<TarnElement>* elements : {&r->ownElements.lines, &r->ownElements.points})
        for (size_t i = 0; i < elements->size; ++i)
            elements->data[i].material = indexOf[elements->data[i].material];
    Grow<unsigned int>& kept = r->triangleMaterials;
    if (!kept.data)
        return;
    for (size_t t = 0; t < kept.size; ++t)
        kept.data[t] = indexOf[kept.data[t]];
    for (const GroupFill* fill : r->groupOrder)
        for (size_t i = 0; i < fill->triangles.size; ++i)
            if (kept.data[fill->triangles.data[i]] != fill->group->material)
                return;
    free(kept.data);
    kept.data = nullptr;
    kept.size = kept.capacity = 0;
}

// The lists of libraries a model names, in the order they came.
bool moveLibrariesToModel(Reader* r)
{
    TarnModel* model = r->model;
    if (r->libraries.empty())
        return true;
    model->mtllibs = static_cast<char**>(calloc(r->libraries.size(), sizeof(char*)));
    if (!model->mtllibs)
        return false;
    model->mtllibcount = unsigned(r->libraries.size());
    for (size_t i = 0; i < r->libraries.size(); ++i)
        model->mtllibs[i] = ownedCopy(r->libraries[i]);
    return true;
}

// The polylines and points of one reader, or of each chunk
// in file order to the model. False when memory runs out.
bool moveElementsToModel(TarnModel* model, ElementFill* one, std::vector<ChunkFill>* chunks)
{
    std::vector<ElementFill*> fills;
    if (one)
        fills.push_back(one);
    if (chunks)
        for (ChunkFill& chunk : *chunks)
            fills.push_back(&chunk.elements);
    uint64_t lines = 0, points = 0, corners = 0;
    bool texcoords = false;
    for (const ElementFill* e : fills) {
        lines += e->lines.size;
        points += e->points.size;
        corners += e->vertices.size;
        texcoords |= e->texcoords.data != nullptr;
    }
    if (!corners)
        return true;
    if (corners >= UINT_MAX - 1)
        return false;
    model->lines = lines ? static_cast<TarnElement*>(malloc(lines * sizeof(TarnElement))) : nullptr;
    model->points =
        points ? static_cast<TarnElement*>(malloc(points * sizeof(TarnElement))) : nullptr;
    model->elementvertices = static_cast<unsigned int*>(malloc(corners * sizeof(unsigned int)));
    if (texcoords)
        model->elementtexcoords = static_cast<unsigned int*>(calloc(corners, sizeof(unsigned int)));
    if ((lines && !model->lines) || (points && !model->points) || !model->elementvertices ||
        (texcoords && !model->elementtexcoords))
        return false;
    unsigned int base = 0;
    for (const ElementFill* e : fills) {
        for (size_t i = 0; i < e->lines.size; ++i) {
            model->lines[model->linecount] = e->lines.data[i];
            model->lines[model->linecount++].first += base;
        }
        for (size_t i = 0; i < e->points.size; ++i) {
            model->points[model->pointcount] = e->points.data[i];
            model->points[model->pointcount++].first += base;
        }
        if (e->vertices.size)
            memcpy(model->elementvertices + base, e->vertices.data,
                   e->vertices.size * sizeof(unsigned int));
        if (e->texcoords.data)
            memcpy(model->elementtexcoords + base, e->texcoords.data,
                   e->texcoords.size * sizeof(unsigned int));
        base += unsigned(e->vertices.size);
    }
    model->elementcornercount = base;
    return true;
}

bool finish(Reader* r)
{
    TarnModel* model = r->model;
    std::vector<unsigned int> indexOf;
    if (!checkAhead(r) || !buildMaterials(r, &indexOf))
        return false;
    moveMaterialsToModel(r, indexOf);
    model->vertexcount = r->vertexcount;
    model->normalcount = r->normalcount;
    model->texcoordcount = r->texcoordcount;
    model->trianglecount = unsigned(r->triangles.size);
    model->vertices = r->vertices.release();
    model->normals = r->normalcount ? r->normals.release() : nullptr;
    model->texcoords = r->texcoordcount ? r->texcoords.release() : nullptr;
    model->colors = r->colors.data ? r->colors.release() : nullptr;
    model->triangles = r->triangles.release();
    bool ok = model->vertices && model->triangles;
    if (r->triangleMaterials.data)
        ok = (model->trianglematerials = r->triangleMaterials.release()) && ok;
    if (r->triangleSmoothing.data)
        ok = (model->trianglesmoothing = r->triangleSmoothing.release()) && ok;
    for (GroupFill* fill : r->groupOrder) {
        unsigned int count = unsigned(fill->triangles.size);
        fill->group->triangleidx = fill->triangles.release();
        if (fill->group->triangleidx)
            fill->group->trianglecount = count;
        ok = ok && fill->group->triangleidx;
    }
    ok = moveLibrariesToModel(r) && ok;
    ok = moveElementsToModel(model, &r->ownElements, nullptr) && ok;
    return ok || r->outOfMemory();
}

// ---- Reading on several threads -------------------------------------------

// A chunk may start after any line whose last character, blanks aside, is
// no backslash: no line joins the next one there.
bool cutsRealLine(const char*, const char* lineBegin, const char* next)
{
    const char* p = next - 1; // the line's end
    while (p > lineBegin && (isBlank(p[-1]) || p[-1] == '\r'))
        --p;
    return p == lineBegin || p[-1] != '\\';
}

// The words of a data line up to its end or its comment, over the lines a
// backslash joins to it, as the line's reader takes them; the cursor ends
// on the line's newline.
unsigned int lineWords(Scanner* s)
{
#ifdef __SSE2__
    // The common line ends within 32 bytes with neither a backslash nor a
    // comment: its words are the starts of runs of word bytes before its
    // newline (the buffer's padding allows the loads).
    {
        const char* p = s->cur;
        __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        auto mask = [&](auto test) {
            return unsigned(_mm_movemask_epi8(test(low))) | unsigned(_mm_movemask_epi8(test(high)))
                                                                << 16;
        };
        unsigned newlines = mask([](__m128i x) { return _mm_cmpeq_epi8(x, _mm_set1_epi8('\n')); });
        unsigned special = mask([](__m128i x) {
            return _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\\')),
                                _mm_cmpeq_epi8(x, _mm_set1_epi8('#')));
        });
        unsigned spaces = mask([](__m128i x) {
            __m128i control = _mm_sub_epi8(x, _mm_set1_epi8('\t')); // '\t' to '\r' become 0 to 4
            return _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')),
                                _mm_cmpeq_epi8(_mm_min_epu8(control, _mm_set1_epi8(4)), control));
        });
        if (newlines) {
            unsigned end = unsigned(__builtin_ctz(newlines));
            unsigned before = (1u << end) - 1;
            if (!(special & before)) {
                unsigned word = ~spaces & before;
                s->cur = const_cast<char*>(p) + end;
                unsigned words = 0; // a line has few: cheaper than a popcount call
                for (unsigned starts = word & ~(word << 1); starts; starts &= starts - 1)
                    ++words;
                return words;
            }
        }
    }
#endif
    unsigned int words = 0;
    for (;;) {
        skipBlanksJoined(s);
        if (*s->cur == '\n')
            return words;
        if (*s->cur == '#') {
            skipLine(s);
            return words;
        }
        ++words;
        while (!isSpace(*s->cur) && *s->cur != '#')
            ++s->cur;
    }
}

// Counting a chunk the way RealFile reads it: the entries of every kind, the
// triangles between the lines whose effect lasts, and those lines. The lines
// are only measured, never failed: filling tells what is wrong with them.
struct ChunkCounting {
    Scanner* s;
    ChunkFill* chunk;
    unsigned long line = 0;
    unsigned int triangles = 0; // of the segment still open

    void addEvent(char kind, std::string text)
    {
        chunk->events.push_back(ChunkEvent{kind, std::move(text), line, 0});
        chunk->segments.push_back(ChunkSegment{triangles, nullptr, 0, 0, 0});
        triangles = 0;
    }
};

struct RealCount {
    using Reading = ChunkCounting;
    static constexpr bool elements = true;

    static Scanner* scanner(ChunkCounting* c) { return c->s; }

    static bool begin(ChunkCounting* c)
    {
        if (c->chunk->begin != 0)
            return true;
        bool text = !wideEncoding(c->s->cur);
        skipByteOrderMark(c->s);
        return text;
    }

    __attribute__((always_inline)) static Line keyword(ChunkCounting* c, Word* keyword)
    {
        c->line = c->s->line;
        *keyword = readKeyword(c->s);
        return realLineKind(*keyword);
    }

    static bool position(ChunkCounting* c)
    {
        ++c->chunk->vertices;
        c->chunk->colored |= lineWords(c->s) >= 6;
        return true;
    }
    static bool normal(ChunkCounting* c)
    {
        ++c->chunk->normals;
        lineWords(c->s);
        return true;
    }
    static bool texcoord(ChunkCounting* c)
    {
        ++c->chunk->texcoords;
        lineWords(c->s);
        return true;
    }
    static bool face(ChunkCounting* c)
    {
        unsigned int corners = lineWords(c->s);
        if (corners >= 3) {
            c->triangles += corners - 2;
            c->chunk->triangles += corners - 2;
        }
        return true;
    }
    // Filling keeps them apart, joined after.
    static bool element(ChunkCounting* c, bool)
    {
        lineWords(c->s);
        return true;
    }
    static bool group(ChunkCounting* c)
    {
        c->addEvent('g', groupText(c->s));
        return true;
    }
    static bool smoothing(ChunkCounting* c)
    {
        skipBlanksJoined(c->s);
        unsigned int group = 0;
        smoothingGroup(readWord(c->s), &group);
        lineWords(c->s);
        c->addEvent('s', std::string());
        c->chunk->events.back().smoothing = group;
        return true;
    }
    static bool useMaterial(ChunkCounting* c)
    {
        c->addEvent('u', wordText(takeRestOfLine(c->s)));
        return true;
    }
    static bool library(ChunkCounting* c)
    {
        c->addEvent('m', wordText(takeRestOfLine(c->s)));
        return true;
    }
    static bool other(ChunkCounting* c, Word keyword)
    {
        bool unkept = isUnkept(keyword);
        c->chunk->objLine |= unkept;
        c->chunk->otherLine |= !unkept;
        skipJoinedLines(c->s);
        return true;
    }
    static void lineRead(ChunkCounting* c, Line kind)
    {
        c->chunk->objLine |= kind != Line::OTHER && kind != Line::COMMENT;
    }
    static bool failed(ChunkCounting*) { return false; }
    static bool end(ChunkCounting*) { return true; }
};

void countChunk(const Input& in, ChunkFill* chunk)
{
    walkChunk(
        in, *chunk, 1, true,
        [&](Scanner* s) {
            ChunkCounting counting{s, chunk};
            bool ok = walk<RealCount>(&counting);
            chunk->segments.push_back(ChunkSegment{counting.triangles, nullptr, 0, 0, 0});
            return ok;
        },
        [] { return false; },
        [&](const Scanner& s, bool ok) {
            chunk->failed = !ok || s.readError || s.nulSeen;
            chunk->lines = s.line - 1;
        });
}

// In a chunk, at a line whose effect lasts: on to the next segment, which
// the reading thread has given its group, material and smoothing group by
// what counting found on this line.
bool nextSegment(Reader* r, char kind, const std::string& text, unsigned int smoothing)
{
    ChunkFill* chunk = r->chunk;
    if (r->group->triangles.size != r->group->triangles.capacity ||
        chunk->segment + 1 >= chunk->segments.size()) {
        chunk->changed = true;
        return false;
    }
    const ChunkEvent& counted = chunk->events[chunk->segment];
    if (counted.kind != kind || counted.text != text || counted.smoothing != smoothing) {
        chunk->changed = true;
        return false;
    }
    ++chunk->segment;
    chunk->warnings.tag(chunk->segment);
    const ChunkSegment& next = chunk->segments[chunk->segment];
    r->group = &chunk->slices[chunk->segment];
    r->material = next.material;
    r->smoothing = next.smoothing;
    return true;
}

void fillChunk(const char* path, const Input& in, TarnModel* model, ChunkFill* chunk)
{
    walkChunk(
        in, *chunk, chunk->firstLine, true,
        [&](Scanner* s) {
            chunk->slices.reserve(chunk->segments.size());
            for (const ChunkSegment& segment : chunk->segments) {
                chunk->slices.push_back(GroupFill{segment.group->group, {}, segment.material});
                chunk->slices.back().place = segment.group->place;
                chunk->slices.back().triangles.borrow(
                    segment.group->group->triangleidx + segment.start, segment.triangles);
            }
            Reader r;
            r.path = path;
            r.s = s;
            r.failure = &chunk->failure;
            r.warnings = &chunk->warnings;
            r.model = model;
            r.chunk = chunk;
            r.vertexcount = chunk->vertexBase;
            r.normalcount = chunk->normalBase;
            r.texcoordcount = chunk->texcoordBase;
            r.triangleBase = chunk->triangleBase;
            r.elements = &chunk->elements;
            auto slice = [](float* array, unsigned int base, int width) {
                return array ? array + size_t(width) * (size_t(base) + 1) : nullptr;
            };
            r.vertices.borrow(slice(model->vertices, chunk->vertexBase, 3),
                              3 * size_t(chunk->vertices));
            r.colors.borrow(slice(model->colors, chunk->vertexBase, 3),
                            3 * size_t(chunk->vertices));
            r.normals.borrow(slice(model->normals, chunk->normalBase, 3),
                             3 * size_t(chunk->normals));
            r.texcoords.borrow(slice(model->texcoords, chunk->texcoordBase, 2),
                               2 * size_t(chunk->texcoords));
            r.triangles.borrow(model->triangles + chunk->triangleBase, size_t(chunk->triangles));
            if (model->trianglematerials)
                r.triangleMaterials.borrow(model->trianglematerials + chunk->triangleBase,
                                           size_t(chunk->triangles));
            if (model->trianglesmoothing)
                r.triangleSmoothing.borrow(model->trianglesmoothing + chunk->triangleBase,
                                           size_t(chunk->triangles));
            r.group = &chunk->slices[0];
            r.material = chunk->segments[0].material;
            r.smoothing = chunk->segments[0].smoothing;
            bool ok = walk<RealFile>(&r);
            if (ok && !(chunk->segment + 1 == chunk->segments.size() &&
                        r.group->triangles.size == r.group->triangles.capacity &&
                        chunk->filledTo(r.vertexcount, r.normalcount, r.texcoordcount,
                                        chunk->triangleBase + r.triangles.size))) {
                ok = false;
                chunk->changed = true;
            }
            return ok;
        },
        [] { return false; }, [&](const Scanner&, bool ok) { chunk->failed = !ok; });
}

float* allocEntries(unsigned int count, int width)
{
    size_t floats = size_t(width) * (size_t(count) + 1);
    float* array = static_cast<float*>(malloc(floats * sizeof(float)));
    if (array)
        memset(array, 0, size_t(width) * sizeof(float));
    return array;
}

// The reading thread's part between counting and filling: the lines whose
// effect lasts, played in file order on fileReader as one thread reading would
// play them, every chunk's starting state, and the model's arrays at their
// sizes. False when the read is better left to one thread.
bool mergeChunks(Reader* fileReader, std::vector<ChunkFill>& chunks,
                 std::deque<Warnings>* libraryWarnings)
{
    TarnModel* model = fileReader->model;
    Warnings* tableWarnings = fileReader->warnings;
    bool objLine = false, otherLine = false;
    for (ChunkFill& chunk : chunks) {
        objLine |= chunk.objLine;
        otherLine |= chunk.otherLine;
    }
    if (otherLine && !objLine)
        return false; // one thread tells
    for (ChunkFill& chunk : chunks)
        if (chunk.failed)
            return false;
    FileCounts file;
    if (!placeChunks(chunks, &file))
        return false;
    bool colored = false;
    for (ChunkFill& chunk : chunks) {
        colored |= chunk.colored;
        chunk.totals[0] = unsigned(file.vertices);
        chunk.totals[1] = unsigned(file.texcoords);
        chunk.totals[2] = unsigned(file.normals);
    }
    struct Play {
        Reader* fileReader;
        Warnings* tableWarnings;
        std::deque<Warnings>* libraryWarnings;

        __attribute__((always_inline)) void segment(ChunkFill& chunk, size_t i)
        {
            ChunkSegment& segment = chunk.segments[i];
            GroupFill* group = fileReader->group;
            if (!group->counted && segment.triangles)
                group->firstMaterial = fileReader->material;
            segment.group = group;
            segment.start = group->counted;
            segment.material = fileReader->material;
            segment.smoothing = fileReader->smoothing;
            group->counted += segment.triangles;
        }
        __attribute__((always_inline)) bool event(ChunkFill& chunk, size_t, size_t i)
        {
            const ChunkEvent& event = chunk.events[i];
            fileReader->line = event.line + chunk.firstLine - 1;
            if (event.kind == 'g')
                return enterGroup(fileReader, event.text);
            if (event.kind == 'u') {
                useMaterialNamed(fileReader, event.text);
            } else if (event.kind == 's') {
                fileReader->smoothing = event.smoothing;
            } else {
                libraryWarnings->emplace_back();
                fileReader->warnings = &libraryWarnings->back();
                bool read = useLibraries(fileReader, event.text);
                fileReader->warnings = tableWarnings;
                return read;
            }
            return true;
        }
        bool chunkEnd(ChunkFill&) { return true; }
    } play{fileReader, tableWarnings, libraryWarnings};
    if (!playInFileOrder(chunks, play))
        return false;
    std::vector<unsigned int> indexOf;
    if (!buildMaterials(fileReader, &indexOf))
        return false;
    if (!indexOf.empty()) {
        for (ChunkFill& chunk : chunks)
            for (ChunkSegment& segment : chunk.segments)
                segment.material = indexOf[segment.material];
        for (GroupFill* fill : fileReader->groupOrder)
            fill->group->material = indexOf[fill->counted ? fill->firstMaterial : fill->material];
    }
    // The triangles' own materials and smoothing groups, when some
    // triangle needs them (as one thread reading keeps them).
    bool ownMaterials = false, smoothed = false;
    for (const ChunkFill& chunk : chunks)
        for (const ChunkSegment& segment : chunk.segments)
            if (segment.triangles) {
                ownMaterials |= segment.material != segment.group->group->material;
                smoothed |= segment.smoothing != 0;
            }

    model->vertexcount = unsigned(file.vertices);
    model->normalcount = unsigned(file.normals);
    model->texcoordcount = unsigned(file.texcoords);
    model->trianglecount = unsigned(file.triangles);
    model->vertices = allocEntries(model->vertexcount, 3);
    model->colors = colored ? allocEntries(model->vertexcount, 3) : nullptr;
    model->normals = model->normalcount ? allocEntries(model->normalcount, 3) : nullptr;
    model->texcoords = model->texcoordcount ? allocEntries(model->texcoordcount, 2) : nullptr;
    model->triangles = static_cast<TarnTriangle*>(
        malloc(std::max<size_t>(model->trianglecount, 1) * sizeof(TarnTriangle)));
    size_t perTriangle = std::max<size_t>(model->trianglecount, 1) * sizeof(unsigned int);
    if (ownMaterials)
        model->trianglematerials = static_cast<unsigned int*>(malloc(perTriangle));
    if (smoothed)
        model->trianglesmoothing = static_cast<unsigned int*>(malloc(perTriangle));
    if (!model->vertices || (colored && !model->colors) ||
        (model->normalcount && !model->normals) || (model->texcoordcount && !model->texcoords) ||
        !model->triangles || (ownMaterials && !model->trianglematerials) ||
        (smoothed && !model->trianglesmoothing))
        return false;
    for (GroupFill* fill : fileReader->groupOrder) {
        fill->group->triangleidx = static_cast<unsigned int*>(
            malloc(std::max<size_t>(fill->counted, 1) * sizeof(unsigned int)));
        if (!fill->group->triangleidx)
            return false;
        fill->group->trianglecount = fill->counted;
    }
    return moveLibrariesToModel(fileReader);
}

std::atomic<unsigned long> readsOnThreads{0};

// Counting a chunk costs a fraction of filling it, so counting and filling
// on two threads takes about half the time of one pass on one (measured on
// 100 MB files, each pinned to its cores).
const unsigned int realFewestThreads = 2;

// Reads the file on threads threads into a model and its warnings (which
// hold none before); null, with nothing told, when one thread should read
// it instead: it is small, it is bad (one thread finds its first fault), or
// memory ran out. A file that changed between the passes is a failure, with
// *changed set.
TarnModel* readRealOnThreads(const char* path, const Input& in, const struct stat* opened,
                             unsigned int threads, Warnings* warnings, Failure* failed,
                             bool* changed)
{
    uint64_t size = in.size;
    TarnModel* model = static_cast<TarnModel*>(calloc(1, sizeof(TarnModel)));
    if (!model || !(model->path = strdup(path))) {
        free(model);
        return nullptr;
    }
    bool ok = false;
    try {
        Crew crew(threads);
        std::vector<uint64_t> cuts = cutIntoChunks(in, size, threads, cutsRealLine, &crew);
        std::vector<ChunkFill> chunks;
        // What merging plays the chunks' lines on, made once they are counted.
        struct Merging {
            Failure failure = {};
            Warnings tableWarnings;
            std::deque<Warnings> libraryWarnings;
            Reader whole;
        };
        std::optional<Merging> merging;
        auto merge = [&]() {
            if (readProgress)
                progressReport(readProgress, size, size);
            merging.emplace();
            Reader& whole = merging->whole;
            whole.path = path;
            whole.failure = &merging->failure;
            whole.warnings = &merging->tableWarnings;
            whole.model = model;
            return enterGroup(&whole, "default") &&
                   mergeChunks(&whole, chunks, &merging->libraryWarnings);
        };
        Chunked read = readOnChunks(
            &crew, cuts, &chunks, [&](ChunkFill* chunk) { countChunk(in, chunk); }, merge,
            [&](ChunkFill* chunk) { fillChunk(path, in, model, chunk); });
        if (read == Chunked::UNCUT) {
            tarnFreeModel(model);
            return nullptr;
        }
        Failure& failure = merging->failure;
        Warnings& tableWarnings = merging->tableWarnings;
        std::deque<Warnings>& libraryWarnings = merging->libraryWarnings;
        ok = read == Chunked::FILLED;
        if (ok) {
            *changed = opened && !unchangedSince(path, *opened);
            for (const ChunkFill& chunk : chunks) {
                ok = ok && !chunk.failed;
                *changed |= chunk.changed;
            }
            if (*changed)
                ok = changedWhileRead(failed, path);
        }
        handOver(&failure, nullptr, 0);
        for (ChunkFill& chunk : chunks)
            handOver(&chunk.failure, nullptr, 0);
        if (ok) {
            // Gathered apart, so that a read left to one thread finds no
            // warnings of this one.
            Warnings merged;
            size_t library = 0;
            for (const ChunkFill& chunk : chunks) {
                size_t next = 0;
                for (size_t i = 0; i < chunk.events.size(); ++i) {
                    merged.absorb(chunk.warnings, &next, i + 1);
                    if (chunk.events[i].kind == 'm') {
                        size_t all = 0;
                        merged.absorb(libraryWarnings[library++], &all);
                    }
                }
                merged.absorb(chunk.warnings, &next);
            }
            size_t all = 0;
            merged.absorb(tableWarnings, &all);
            std::swap(*warnings, merged);
            ok = moveElementsToModel(model, nullptr, &chunks);
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) {
        tarnFreeModel(model);
        return nullptr;
    }
    ++readsOnThreads;
    return model;
}

// Reads the model named path from in; opened is the file's state when it
// was opened, or null for memory.
TarnModel* readRealFrom(const char* path, const Input& in, const struct stat* opened, int threads,
                        Warnings* warnings, Failure* failure)
{
    unsigned int use = in.file && !opened ? 1 : readThreads(threads, in.size, realFewestThreads);
    if (use > 1) {
        Progress* progress = readProgress;
        if (progress) {
            // Counting and filling report as two passes; one thread reading
            // after them goes on from where counting ended.
            progress->passes = 2;
            progress->size = in.size;
        }
        bool changed = false;
        TarnModel* model = readRealOnThreads(path, in, opened, use, warnings, failure, &changed);
        if (model || changed)
            return model;
        if (progress)
            progress->opened = 1;
    }
    TarnModel* model = static_cast<TarnModel*>(calloc(1, sizeof(TarnModel)));
    bool ok = false;
    if (model) {
        model->path = strdup(path);
        if (!model->path) {
            fail(failure, false, "%s: out of memory", path);
            tarnFreeModel(model);
            return nullptr;
        }
        Scanner s;
        scannerOpen(&s, in, readProgress, true);
        try {
            Reader r;
            r.path = path;
            r.s = &s;
            r.failure = failure;
            r.warnings = warnings;
            r.model = model;
            ok = r.vertices.reserve(3);
            if (ok) {
                memset(r.vertices.data, 0, 3 * sizeof(float));
                r.vertices.size = 3;
                ok = r.normals.reserve(3) && r.texcoords.reserve(2);
            }
            if (ok) {
                memset(r.normals.data, 0, 3 * sizeof(float));
                memset(r.texcoords.data, 0, 2 * sizeof(float));
                r.normals.size = 3;
                r.texcoords.size = 2;
                ok = enterGroup(&r, "default") ? walk<RealFile>(&r) && finish(&r) : r.outOfMemory();
            } else {
                r.outOfMemory();
            }
        } catch (const std::bad_alloc&) {
            fail(failure, false, "%s: out of memory", path);
            ok = false;
        }
        scannerClose(&s);
    } else {
        fail(failure, false, "%s: out of memory", path);
    }
    // What one pass read of a file written to meanwhile may be of two
    // versions, and so may what went wrong and the warnings.
    if (model && opened && !unchangedSince(path, *opened)) {
        ok = changedWhileRead(failure, path);
        *warnings = Warnings();
    }
    if (!ok && model) {
        tarnFreeModel(model);
        return nullptr;
    }
    return model;
}

TarnModel* readReal(const char* path, int threads, Warnings* warnings, Failure* failure)
{
    const char* refusal;
    FILE* stream = openRegularFile(path, &refusal);
    if (!stream) {
        fail(failure, false, "can't open \"%s\": %s", path, openFailureText(refusal));
        return nullptr;
    }
    struct stat st;
    bool known = fstat(fileno(stream), &st) == 0;
    TarnModel* model =
        readRealFrom(path, Input(stream, fileno(stream), known ? uint64_t(st.st_size) : 0),
                     known ? &st : nullptr, threads, warnings, failure);
    fclose(stream);
    return model;
}

} // namespace

TarnModel* readRealOBJ(const char* path, const Input* memory, int threads, Warnings* warnings,
                       Failure* failure)
{
    return memory ? readRealFrom(path, *memory, nullptr, threads, warnings, failure)
                  : readReal(path, threads, warnings, failure);
}

unsigned long realReadsOnThreads()
{
    return readsOnThreads.load();
}

} // namespace tarn
