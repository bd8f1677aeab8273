// weld.cpp: merging of near vectors on a spatial hash, and vertex welding.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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
    uint64_t* used;  // per cell hash, 8 per bucket: a kept vector may be there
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

// Cells that follow each other along x share a row of buckets, so that the
// two or three x cells of a search usually fall in one cache line.
uint64_t rowOf(int64_t y, int64_t z)
{
    uint64_t h = uint64_t(y) * 0x9E3779B97F4A7C15ull ^ uint64_t(z) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return h;
}

// The cell's bit in used; its bucket is the bit's number cut to the buckets.
uint64_t bitOf(const Grid& grid, int64_t x, uint64_t row)
{
    return (row + uint64_t(x)) & grid.bitmask;
}

bool finite(const float* p)
{
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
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
    grid.heads = static_cast<uint32_t*>(calloc(buckets, sizeof(uint32_t)));
    grid.used = static_cast<uint64_t*>(calloc(buckets / 8, sizeof(uint64_t)));
    grid.next = static_cast<uint32_t*>(malloc((size_t(count) + 1) * sizeof(uint32_t)));
    grid.mask = buckets - 1;
    grid.bitmask = 8 * buckets - 1;

    for (unsigned int i = 1; i <= count; ++i) {
        float p[3];
        memcpy(p, points + 3 * size_t(i), sizeof p);
        unsigned int found = 0;
        int64_t lo[3], own[3], hi[3];
        // A vector with an infinite or undefined coordinate is near nothing.
        bool hashed = finite(p);
        if (hashed) {
            for (int a = 0; a < 3; ++a)
                axisCells(grid, p[a], &lo[a], &own[a], &hi[a]);
            for (int64_t z = lo[2]; z <= hi[2]; ++z)
                for (int64_t y = lo[1]; y <= hi[1]; ++y) {
                    uint64_t row = rowOf(y, z);
                    for (int64_t x = lo[0]; x <= hi[0]; ++x) {
                        uint64_t bit = bitOf(grid, x, row);
                        if (!(grid.used[bit / 64] >> (bit % 64) & 1))
                            continue;
                        for (uint32_t j = grid.heads[bit & grid.mask]; j; j = grid.next[j])
                            if ((found == 0 || j < found) &&
                                vecNearEqual(p, kept + 3 * size_t(j), epsilon))
                                found = j;
                    }
                }
        }
        if (found == 0) {
            found = ++keptcount;
            memcpy(kept + 3 * size_t(found), p, sizeof p);
            if (hashed) {
                uint64_t bit = bitOf(grid, own[0], rowOf(own[1], own[2]));
                uint64_t bucket = bit & grid.mask;
                grid.next[found] = grid.heads[bucket];
                grid.heads[bucket] = found;
                grid.used[bit / 64] |= uint64_t(1) << (bit % 64);
            }
        }
        mark(i, found);
    }
    free(grid.heads);
    free(grid.used);
    free(grid.next);
    return keptcount;
}

} // namespace

float* tarnMergeVectors(float* points, unsigned int* pointcount, float epsilon)
{
    const unsigned int count = *pointcount;
    const size_t bytes = 3 * (size_t(count) + 1) * sizeof(float);
    float* kept = static_cast<float*>(malloc(bytes));
    memcpy(kept, points, bytes);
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
