// weld.cpp: merging of near vectors on a spatial hash, and vertex welding.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

#include "tarn/tarn.h"

namespace {

// Vectors are hashed by cells of side 2 epsilon, so that everything near a
// vector lies in the cells that its box of +-epsilon meets: usually 2 x 2 x 2.
// Cells are grouped in blocks of 8 x 8 x 8, and the kept vectors of a block
// are listed in one cache line of a table, so that a search usually reads a
// single line, and only for a kept vector of one of its cells the kept array.
// The first near kept vector in index order wins, as a scan of the kept
// vectors would find it; the cells only narrow down which ones are compared.
struct Line {
    uint32_t index[10]; // kept vectors
    uint16_t tag[10];   // of each: its place in its block, and bits of the block's hash
    uint16_t count;
    uint16_t spilled; // the line was full, and later entries went on to the next line
};
static_assert(sizeof(Line) == 64, "a line of the table is a cache line");

const unsigned lineEntries = 10;

struct Grid {
    double inverse; // 1 / (2 epsilon)
    double reach;   // epsilon in cell units, widened past rounding errors
    Line* lines;
    uint64_t mask; // lines - 1
};

// Beyond this many cells from the origin two distinct floats are always
// farther apart than epsilon (by a factor of 256), so near coordinates are
// equal there and a cell of its own per float value serves.
const double farCells = 4294967296.0;    // 2^32
const int64_t farKey = int64_t(1) << 52; // above every near cell

// floor() for |q| below 2^33, without a call into the math library.
int64_t floorCell(double q)
{
    int64_t cell = int64_t(q);
    return cell - (q < double(cell));
}

// The cells on one axis that hold every value near x: lo to hi.
void axisCells(const Grid& grid, float x, int64_t* lo, int64_t* own, int64_t* hi)
{
    double q = double(x) * grid.inverse;
    if (std::fabs(q) >= farCells) {
        uint32_t bits;
        memcpy(&bits, &x, sizeof bits);
        *lo = *own = *hi = farKey + int64_t(bits);
        return;
    }
    *lo = floorCell(q - grid.reach);
    *own = floorCell(q);
    *hi = floorCell(q + grid.reach);
}

uint64_t blockHash(int64_t x, int64_t y, int64_t z)
{
    uint64_t h = uint64_t(x) * 0x9E3779B97F4A7C15ull ^ uint64_t(y) * 0xC2B2AE3D27D4EB4Full ^
                 uint64_t(z) * 0x165667B19E3779F9ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return h;
}

// A tag holds the cell's place in its block in its low 9 bits and 7 bits of
// the block's hash that do not choose the line above them.
uint16_t blockTag(uint64_t hash)
{
    return uint16_t(hash >> 57 << 9);
}

bool finite(const float* p)
{
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// The search for a vector starts this many vectors ahead of its turn: its
// blocks and their lines, which arrive while the vectors before it are
// decided; the decision itself reads the lines afresh at its turn.
const unsigned ahead = 16;

struct Search {
    int64_t lo[3], own[3], hi[3];
    bool hashed; // false for a vector with an infinite or undefined coordinate
};

void findCells(const Grid& grid, const float* p, Search* search)
{
    search->hashed = finite(p);
    if (!search->hashed)
        return;
    for (int a = 0; a < 3; ++a)
        axisCells(grid, p[a], &search->lo[a], &search->own[a], &search->hi[a]);
    const int64_t *lo = search->lo, *hi = search->hi;
    for (int64_t z = lo[2] >> 3; z <= hi[2] >> 3; ++z)
        for (int64_t y = lo[1] >> 3; y <= hi[1] >> 3; ++y)
            for (int64_t x = lo[0] >> 3; x <= hi[0] >> 3; ++x)
                __builtin_prefetch(grid.lines + (blockHash(x, y, z) & grid.mask));
}

// The first near kept vector among those listed for the block (x, y, z),
// whose cells from lo to hi are searched; found if it is earlier.
void searchBlock(const Grid& grid, int64_t x, int64_t y, int64_t z, const Search& search,
                 const float* p, const float* kept, float epsilon, uint32_t* found)
{
    int64_t block[3] = {x, y, z}, first[3], last[3];
    for (int a = 0; a < 3; ++a) {
        first[a] = search.lo[a] > block[a] * 8 ? search.lo[a] & 7 : 0;
        last[a] = search.hi[a] < block[a] * 8 + 7 ? search.hi[a] & 7 : 7;
    }
    uint64_t hash = blockHash(x, y, z);
    const uint16_t tag = blockTag(hash);
    for (uint64_t l = hash & grid.mask;; l = (l + 1) & grid.mask) {
        const Line& line = grid.lines[l];
        for (unsigned e = 0; e < line.count; ++e) {
            unsigned t = line.tag[e];
            int64_t cx = t & 7, cy = t >> 3 & 7, cz = t >> 6 & 7;
            if ((t & ~511u) != tag || cx < first[0] || cx > last[0] || cy < first[1] ||
                cy > last[1] || cz < first[2] || cz > last[2])
                continue;
            uint32_t j = line.index[e];
            if ((*found == 0 || j < *found) && vecNearEqual(p, kept + 3 * size_t(j), epsilon))
                *found = j;
        }
        if (!line.spilled)
            return;
    }
}

void insert(const Grid& grid, const int64_t* own, uint32_t index)
{
    uint64_t hash = blockHash(own[0] >> 3, own[1] >> 3, own[2] >> 3);
    uint16_t tag = uint16_t(blockTag(hash) | (own[0] & 7) | (own[1] & 7) << 3 | (own[2] & 7) << 6);
    uint64_t l = hash & grid.mask;
    while (grid.lines[l].count == lineEntries) {
        grid.lines[l].spilled = 1;
        l = (l + 1) & grid.mask;
    }
    Line& line = grid.lines[l];
    line.index[line.count] = index;
    line.tag[line.count] = tag;
    ++line.count;
}

// The table, zeroed. A large one comes straight from the system, aligned to
// and advised for huge pages: the searches jump about all of it and would
// otherwise miss the address cache at nearly every step.
const size_t hugeBytes = size_t(1) << 21;

Line* allocateLines(size_t bytes)
{
#if defined(MAP_ANONYMOUS) && defined(MADV_HUGEPAGE)
    if (bytes >= 2 * hugeBytes) {
        void* mapped = mmap(nullptr, bytes + hugeBytes, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped != MAP_FAILED) {
            char* start = static_cast<char*>(mapped);
            size_t lead = (hugeBytes - reinterpret_cast<uintptr_t>(start) % hugeBytes) % hugeBytes;
            if (lead)
                munmap(start, lead);
            if (hugeBytes - lead)
                munmap(start + lead + bytes, hugeBytes - lead);
            madvise(start + lead, bytes, MADV_HUGEPAGE);
            return reinterpret_cast<Line*>(start + lead);
        }
    }
#endif
    void* lines = aligned_alloc(64, bytes);
    memset(lines, 0, bytes);
    return static_cast<Line*>(lines);
}

void releaseLines(Line* lines, size_t bytes)
{
#if defined(MAP_ANONYMOUS) && defined(MADV_HUGEPAGE)
    if (bytes >= 2 * hugeBytes) {
        munmap(lines, bytes);
        return;
    }
#endif
    free(lines);
}

// Merges vectors 1 to count of points into kept, which may be points itself:
// kept vectors are written to entries 1 to the returned count, never above
// the entry being read. Calls mark(i, index) for every input vector i once
// it has been compared.
template <typename Mark>
unsigned int weld(const float* points, unsigned int count, float epsilon, float* kept, Mark mark)
{
    unsigned int keptcount = 0;
    // Nothing is near anything when epsilon is 0, negative or not a number.
    if (!(epsilon > 0)) {
        for (unsigned int i = 1; i <= count; ++i) {
            memmove(kept + 3 * size_t(i), points + 3 * size_t(i), 3 * sizeof(float));
            mark(i, i);
        }
        return count;
    }

    size_t lines = 16;
    while (4 * lines < size_t(count))
        lines *= 2;
    Grid grid;
    // An infinite epsilon puts every finite vector in the one cell (0, 0, 0).
    grid.inverse = std::isinf(epsilon) ? 0.0 : 1.0 / (2.0 * double(epsilon));
    grid.reach = std::isinf(epsilon) ? 0.0 : 0.5 + 1.0 / 4096;
    grid.lines = allocateLines(lines * sizeof(Line));
    grid.mask = lines - 1;

    Search searches[ahead];
    for (unsigned int i = 1; i <= count && i <= ahead; ++i)
        findCells(grid, points + 3 * size_t(i), &searches[i % ahead]);
    for (unsigned int i = 1; i <= count; ++i) {
        float p[3];
        memcpy(p, points + 3 * size_t(i), sizeof p);
        // Entries above the kept count keep the input's values.
        if (kept != points)
            memcpy(kept + 3 * size_t(i), p, sizeof p);
        const Search search = searches[i % ahead];
        // Entry i + ahead is still unwritten: kept entries go no higher than i.
        if (count - i >= ahead)
            findCells(grid, points + 3 * (size_t(i) + ahead), &searches[i % ahead]);
        uint32_t found = 0;
        if (search.hashed) {
            const int64_t *lo = search.lo, *hi = search.hi;
            for (int64_t z = lo[2] >> 3; z <= hi[2] >> 3; ++z)
                for (int64_t y = lo[1] >> 3; y <= hi[1] >> 3; ++y)
                    for (int64_t x = lo[0] >> 3; x <= hi[0] >> 3; ++x)
                        searchBlock(grid, x, y, z, search, p, kept, epsilon, &found);
        }
        if (found == 0) {
            found = ++keptcount;
            memcpy(kept + 3 * size_t(found), p, sizeof p);
            if (search.hashed)
                insert(grid, search.own, found);
        }
        mark(i, found);
    }
    releaseLines(grid.lines, lines * sizeof(Line));
    return keptcount;
}

} // namespace

float* tarnMergeVectors(float* points, unsigned int* pointcount, float epsilon)
{
    const unsigned int count = *pointcount;
    float* kept = static_cast<float*>(malloc(3 * (size_t(count) + 1) * sizeof(float)));
    memcpy(kept, points, 3 * sizeof(float));
    *pointcount = weld(points, count, epsilon, kept, [points](unsigned int i, unsigned int index) {
        points[3 * size_t(i)] = float(index);
    });
    return kept;
}

void tarnMergeVertices(TarnModel* model, float epsilon)
{
    // The map is kept in integers, which stay exact where floats stop at 2^24,
    // and the positions are merged in place: a kept vector never lands above
    // the one being read.
    const unsigned int count = model->vertexcount;
    uint32_t* map = static_cast<uint32_t*>(malloc((size_t(count) + 1) * sizeof(uint32_t)));
    float* vertices = model->vertices;
    unsigned int keptcount = weld(vertices, count, epsilon, vertices,
                                  [map](unsigned int i, unsigned int index) { map[i] = index; });
    for (unsigned int t = 0; t < model->trianglecount; ++t)
        for (int k = 0; k < 3; ++k)
            model->triangles[t].vertexidx[k] = map[model->triangles[t].vertexidx[k]];
    free(map);
    vertices = static_cast<float*>(realloc(vertices, 3 * (size_t(keptcount) + 1) * sizeof(float)));
    vertices[0] = vertices[1] = vertices[2] = 0;
    model->vertices = vertices;
    model->vertexcount = keptcount;
}
