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
// The first near kept vector in index order wins, as a scan of the kept
// vectors would find it; the cells only narrow down which ones are compared.
struct Grid {
    double inverse;  // 1 / (2 epsilon)
    double reach;    // epsilon in cell units, widened past rounding errors
    uint32_t* heads; // per bucket: the newest kept vector, 0 when none
    uint64_t* used;  // per cell hash, 32 per bucket: a kept vector may be there
    uint32_t* next;  // per kept vector: the next older one of its bucket
    uint64_t mask;
    uint64_t bitmask;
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

// Cells are grouped in blocks of 8 x 8 x 8, hashed as a whole: the 512 bits
// of a block are one cache line of used, in Morton order, so that the cells
// around a vector usually share a line of used and few lines of heads.
const uint64_t spread[8] = {0, 1, 8, 9, 64, 65, 72, 73};

// The cell's bit in used; its bucket is the bit's number cut to the buckets.
uint64_t bitOf(const Grid& grid, int64_t x, int64_t y, int64_t z)
{
    uint64_t h = uint64_t(x >> 3) * 0x9E3779B97F4A7C15ull ^
                 uint64_t(y >> 3) * 0xC2B2AE3D27D4EB4Full ^
                 uint64_t(z >> 3) * 0x165667B19E3779F9ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return (h << 9 | spread[x & 7] | spread[y & 7] << 1 | spread[z & 7] << 2) & grid.bitmask;
}

bool finite(const float* p)
{
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// The search for a vector starts this many vectors ahead of its turn, in
// three steps a third of that apart: its cells and their lines of used, then
// the lines of heads its used bits name, then the newest kept vectors there.
// The lines arrive while the vectors before it are decided; the decision
// itself reads everything afresh at the vector's turn.
const unsigned ahead = 24;
const unsigned ring = 32;

struct Search {
    uint64_t bits[27]; // the bits in used of the cells around the vector
    uint64_t own;      // the bit of its own cell
    unsigned cells;    // 0 for a vector with an infinite or undefined coordinate
};

bool usedBit(const Grid& grid, uint64_t bit)
{
    return grid.used[bit / 64] >> (bit % 64) & 1;
}

void findCells(const Grid& grid, const float* p, Search* search)
{
    search->cells = 0;
    if (!finite(p))
        return;
    int64_t lo[3], own[3], hi[3];
    for (int a = 0; a < 3; ++a)
        axisCells(grid, p[a], &lo[a], &own[a], &hi[a]);
    for (int64_t z = lo[2]; z <= hi[2]; ++z)
        for (int64_t y = lo[1]; y <= hi[1]; ++y)
            for (int64_t x = lo[0]; x <= hi[0]; ++x) {
                uint64_t bit = bitOf(grid, x, y, z);
                search->bits[search->cells++] = bit;
                __builtin_prefetch(grid.used + bit / 64);
            }
    search->own = bitOf(grid, own[0], own[1], own[2]);
    __builtin_prefetch(grid.heads + (search->own & grid.mask), 1);
}

void fetchHeads(const Grid& grid, const Search& search)
{
    for (unsigned c = 0; c < search.cells; ++c)
        if (usedBit(grid, search.bits[c]))
            __builtin_prefetch(grid.heads + (search.bits[c] & grid.mask));
}

void fetchKept(const Grid& grid, const Search& search, const float* kept)
{
    for (unsigned c = 0; c < search.cells; ++c)
        if (usedBit(grid, search.bits[c])) {
            uint32_t j = grid.heads[search.bits[c] & grid.mask];
            __builtin_prefetch(kept + 3 * size_t(j));
            __builtin_prefetch(grid.next + j);
        }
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

    size_t buckets = 64;
    while (buckets < 2 * size_t(count))
        buckets *= 2;
    Grid grid;
    // An infinite epsilon puts every finite vector in the one cell (0, 0, 0).
    grid.inverse = std::isinf(epsilon) ? 0.0 : 1.0 / (2.0 * double(epsilon));
    grid.reach = std::isinf(epsilon) ? 0.0 : 0.5 + 1.0 / 4096;
    // One block for the tables, of huge pages where the system offers them
    // and the tables are large: the searches jump about all of it. The blocks
    // of used start on a cache line.
    const size_t usedbytes = 4 * buckets, headbytes = buckets * sizeof(uint32_t);
    const size_t bytes = usedbytes + headbytes + (size_t(count) + 1) * sizeof(uint32_t);
    const size_t huge = size_t(1) << 21;
    const size_t align = bytes >= 2 * huge ? huge : 64;
    const size_t rounded = (bytes + align - 1) / align * align;
    char* tables = static_cast<char*>(aligned_alloc(align, rounded));
#ifdef MADV_HUGEPAGE
    if (align == huge)
        madvise(tables, rounded, MADV_HUGEPAGE);
#endif
    memset(tables, 0, usedbytes + headbytes);
    grid.used = reinterpret_cast<uint64_t*>(tables);
    grid.heads = reinterpret_cast<uint32_t*>(tables + usedbytes);
    grid.next = reinterpret_cast<uint32_t*>(tables + usedbytes + headbytes);
    grid.mask = buckets - 1;
    grid.bitmask = 32 * buckets - 1;

    Search searches[ring];
    for (unsigned int i = 1; i <= count && i <= ahead; ++i) {
        findCells(grid, points + 3 * size_t(i), &searches[i % ring]);
        if (i <= ahead / 3 * 2)
            fetchHeads(grid, searches[i % ring]);
        if (i <= ahead / 3)
            fetchKept(grid, searches[i % ring], kept);
    }
    for (unsigned int i = 1; i <= count; ++i) {
        // Entry i + ahead is still unwritten: kept entries go no higher than i.
        if (count - i >= ahead)
            findCells(grid, points + 3 * (size_t(i) + ahead), &searches[(i + ahead) % ring]);
        if (count - i >= ahead / 3 * 2)
            fetchHeads(grid, searches[(i + ahead / 3 * 2) % ring]);
        if (count - i >= ahead / 3)
            fetchKept(grid, searches[(i + ahead / 3) % ring], kept);

        float p[3];
        memcpy(p, points + 3 * size_t(i), sizeof p);
        // Entries above the kept count keep the input's values.
        if (kept != points)
            memcpy(kept + 3 * size_t(i), p, sizeof p);
        const Search& search = searches[i % ring];
        unsigned int found = 0;
        for (unsigned c = 0; c < search.cells; ++c) {
            if (!usedBit(grid, search.bits[c]))
                continue;
            for (uint32_t j = grid.heads[search.bits[c] & grid.mask]; j; j = grid.next[j])
                if ((found == 0 || j < found) && vecNearEqual(p, kept + 3 * size_t(j), epsilon))
                    found = j;
        }
        if (found == 0) {
            found = ++keptcount;
            memcpy(kept + 3 * size_t(found), p, sizeof p);
            if (search.cells) {
                uint64_t bucket = search.own & grid.mask;
                grid.next[found] = grid.heads[bucket];
                grid.heads[bucket] = found;
                grid.used[search.own / 64] |= uint64_t(1) << (search.own % 64);
            }
        }
        mark(i, found);
    }
    free(tables);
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
