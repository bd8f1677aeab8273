// weld.cpp: merging of near vectors on a spatial hash, and vertex welding.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

#include "process.h"
#include "tarn/tarn.h"

namespace {

// Vectors are hashed by cells of side 2 epsilon, so that everything near a
// vector lies in the cells that its box of +-epsilon meets: usually 2 x 2 x 2.
// Cells are grouped in blocks of 8 x 8 x 8, and the kept vectors of a block
// are listed in one cache line of a table, so that a search usually reads a
// single line, and only for a kept vector of one of its cells the kept array.
// Where kept vectors lie dense, a full line sends the further ones of its
// blocks to buckets by cell, chained as in any hash table.
// The first near kept vector in index order wins, as a scan of the kept
// vectors would find it; the cells only narrow down which ones are compared.
struct Line {
    uint32_t index[10]; // kept vectors
    uint16_t tag[10];   // of each: its place in its block, and bits of the block's hash
    uint16_t count;
    uint16_t spilled; // later kept vectors of the line's blocks went to the buckets
};
static_assert(sizeof(Line) == 64, "a line of the table is a cache line");

const unsigned lineEntries = 10;

struct Grid {
    double inverse; // 1 / (2 epsilon)
    double reach;   // epsilon in cell units, widened past rounding errors
    Line* lines;
    uint64_t mask;   // lines - 1
    uint32_t* heads; // per bucket: the newest kept vector sent there, 0 when none
    uint32_t* next;  // per kept vector: the next older one of its bucket
    uint64_t bucketmask;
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

// As vecNearEqual, without branches.
bool near(const float* u, const float* v, float epsilon)
{
    return (int(std::fabs(u[0] - v[0]) < epsilon) & int(std::fabs(u[1] - v[1]) < epsilon) &
            int(std::fabs(u[2] - v[2]) < epsilon)) != 0;
}

// The search for a vector starts this many vectors ahead of its turn: its
// blocks and their lines, which arrive while the vectors before it are
// decided; the decision itself reads the lines afresh at its turn.
const unsigned ahead = 16;

struct Search {
    // Per axis the cells around the vector fall in one or two blocks: from
    // first[a][k] to last[a][k] within block k along axis a.
    unsigned blocks[3]; // 0 for a vector with an infinite or undefined coordinate
    uint8_t first[3][2], last[3][2];
    uint64_t hashes[2][2][2]; // of the blocks, by z, y, x
    uint64_t ownhash;
    uint16_t owntag;
};

void findCells(const Grid& grid, const float* p, Search* search)
{
    search->blocks[0] = search->blocks[1] = search->blocks[2] = 0;
    if (!finite(p))
        return;
    int64_t block[3];
    unsigned ownblock[3], tag = 0;
    for (int a = 0; a < 3; ++a) {
        int64_t lo, own, hi;
        axisCells(grid, p[a], &lo, &own, &hi);
        block[a] = lo >> 3;
        search->blocks[a] = 1 + unsigned((hi >> 3) - block[a]);
        search->first[a][0] = uint8_t(lo & 7);
        search->last[a][0] = search->blocks[a] == 1 ? uint8_t(hi & 7) : 7;
        search->first[a][1] = 0;
        search->last[a][1] = uint8_t(hi & 7);
        ownblock[a] = unsigned((own >> 3) - block[a]);
        tag |= unsigned(own & 7) << (3 * a);
    }
    for (unsigned z = 0; z < search->blocks[2]; ++z)
        for (unsigned y = 0; y < search->blocks[1]; ++y)
            for (unsigned x = 0; x < search->blocks[0]; ++x) {
                uint64_t hash = blockHash(block[0] + x, block[1] + y, block[2] + z);
                search->hashes[z][y][x] = hash;
                __builtin_prefetch(grid.lines + (hash & grid.mask));
            }
    search->ownhash = search->hashes[ownblock[2]][ownblock[1]][ownblock[0]];
    search->owntag = uint16_t(blockTag(search->ownhash) | tag);
}

// The bucket of the cell at place in the block with the given hash: the
// cells of a block have neighbouring buckets.
uint64_t bucketOf(const Grid& grid, uint64_t hash, unsigned place)
{
    return (hash << 9 | place) & grid.bucketmask;
}

// The first near kept vector among those listed for the block with the given
// hash, whose cells from first to last are searched; found if it is earlier.
void searchBlock(const Grid& grid, uint64_t hash, const unsigned* first, const unsigned* last,
                 const float* p, const float* kept, float epsilon, uint32_t* found)
{
    const unsigned tag = blockTag(hash);
    const Line& line = grid.lines[hash & grid.mask];
    for (unsigned e = 0; e < line.count; ++e) {
        unsigned t = line.tag[e];
        unsigned cx = t & 7, cy = t >> 3 & 7, cz = t >> 6 & 7;
        if (((t & ~511u) != tag) | (cx < first[0]) | (cx > last[0]) | (cy < first[1]) |
            (cy > last[1]) | (cz < first[2]) | (cz > last[2]))
            continue;
        uint32_t j = line.index[e];
        if ((*found == 0 || j < *found) && near(p, kept + 3 * size_t(j), epsilon))
            *found = j;
    }
    if (!line.spilled)
        return;
    for (unsigned z = first[2]; z <= last[2]; ++z)
        for (unsigned y = first[1]; y <= last[1]; ++y)
            for (unsigned x = first[0]; x <= last[0]; ++x)
                for (uint32_t j = grid.heads[bucketOf(grid, hash, x | y << 3 | z << 6)]; j;
                     j = grid.next[j])
                    if ((*found == 0 || j < *found) && near(p, kept + 3 * size_t(j), epsilon))
                        *found = j;
}

void searchAround(const Grid& grid, const Search& search, const float* p, const float* kept,
                  float epsilon, uint32_t* found)
{
    unsigned first[3], last[3];
    for (unsigned z = 0; z < search.blocks[2]; ++z) {
        first[2] = search.first[2][z], last[2] = search.last[2][z];
        for (unsigned y = 0; y < search.blocks[1]; ++y) {
            first[1] = search.first[1][y], last[1] = search.last[1][y];
            for (unsigned x = 0; x < search.blocks[0]; ++x) {
                first[0] = search.first[0][x], last[0] = search.last[0][x];
                searchBlock(grid, search.hashes[z][y][x], first, last, p, kept, epsilon, found);
            }
        }
    }
}

void insert(Grid* grid, const Search& search, uint32_t index)
{
    Line& line = grid->lines[search.ownhash & grid->mask];
    if (line.count < lineEntries) {
        line.index[line.count] = index;
        line.tag[line.count] = search.owntag;
        ++line.count;
        return;
    }
    line.spilled = 1;
    uint64_t bucket = bucketOf(*grid, search.ownhash, search.owntag & 511u);
    grid->next[index] = grid->heads[bucket];
    grid->heads[bucket] = index;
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
    if (lines)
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
// kept vectors are written to entries 1 to *keptcount, never above the entry
// being read. Calls mark(i, index) for every input vector i once it has been
// compared. Returns false, having changed nothing, when memory runs out.
template <typename Mark>
bool weld(const float* points, unsigned int count, float epsilon, float* kept, Mark mark,
          unsigned int* keptcountOut)
{
    unsigned int keptcount = 0;
    // Nothing is near anything when epsilon is 0, negative or not a number.
    if (!(epsilon > 0)) {
        for (unsigned int i = 1; i <= count; ++i) {
            memmove(kept + 3 * size_t(i), points + 3 * size_t(i), 3 * sizeof(float));
            mark(i, i);
        }
        *keptcountOut = count;
        return true;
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
    // The chains for lines that fill up are taken before anything is
    // merged, so that running out of memory leaves the input as it was;
    // pages that no chain touches cost nothing.
    size_t buckets = 64;
    while (buckets < 2 * size_t(count))
        buckets *= 2;
    grid.heads = static_cast<uint32_t*>(calloc(buckets, sizeof(uint32_t)));
    grid.next = static_cast<uint32_t*>(malloc((size_t(count) + 1) * sizeof(uint32_t)));
    grid.bucketmask = buckets - 1;
    if (!grid.lines || !grid.heads || !grid.next) {
        if (grid.lines)
            releaseLines(grid.lines, lines * sizeof(Line));
        free(grid.heads);
        free(grid.next);
        return false;
    }

    Search searches[ahead];
    for (unsigned int i = 1; i <= count && i <= ahead; ++i)
        findCells(grid, points + 3 * size_t(i), &searches[i % ahead]);
    for (unsigned int i = 1; i <= count; ++i) {
        float p[3];
        memcpy(p, points + 3 * size_t(i), sizeof p);
        // Entries above the kept count keep the input's values.
        if (kept != points)
            memcpy(kept + 3 * size_t(i), p, sizeof p);
        const Search around = searches[i % ahead];
        // Entry i + ahead is still unwritten: kept entries go no higher than i.
        if (count - i >= ahead)
            findCells(grid, points + 3 * (size_t(i) + ahead), &searches[i % ahead]);
        uint32_t found = 0;
        searchAround(grid, around, p, kept, epsilon, &found);
        if (found == 0) {
            found = ++keptcount;
            memcpy(kept + 3 * size_t(found), p, sizeof p);
            if (around.blocks[0])
                insert(&grid, around, found);
        }
        mark(i, found);
    }
    releaseLines(grid.lines, lines * sizeof(Line));
    free(grid.heads);
    free(grid.next);
    *keptcountOut = keptcount;
    return true;
}

float* mergeVectors(float* points, unsigned int* pointcount, float epsilon,
                    const TarnProcessOptions* options)
{
    const unsigned int count = *pointcount;
    float* kept = static_cast<float*>(malloc(3 * (size_t(count) + 1) * sizeof(float)));
    unsigned int keptcount = 0;
    if (!kept ||
        !weld(
            points, count, epsilon, kept,
            [points](unsigned int i, unsigned int index) { points[3 * size_t(i)] = float(index); },
            &keptcount)) {
        free(kept);
        tarn::processTrouble(options,
                             "tarnMergeVectors() failed: out of memory; the vectors are unchanged");
        return nullptr;
    }
    memcpy(kept, points, 3 * sizeof(float));
    *pointcount = keptcount;
    return kept;
}

int mergeVertices(TarnModel* model, float epsilon, const TarnProcessOptions* options)
{
    // The map is kept in integers, which stay exact where floats stop at 2^24,
    // and the positions are merged in place: a kept vector never lands above
    // the one being read.
    const unsigned int count = model->vertexcount;
    uint32_t* map = static_cast<uint32_t*>(malloc((size_t(count) + 1) * sizeof(uint32_t)));
    float* vertices = model->vertices;
    unsigned int keptcount = 0;
    if (!map || !weld(
                    vertices, count, epsilon, vertices,
                    [map](unsigned int i, unsigned int index) { map[i] = index; }, &keptcount)) {
        free(map);
        tarn::processTrouble(options,
                             "tarnMergeVertices() failed: out of memory; the model is unchanged");
        return 0;
    }
    for (unsigned int t = 0; t < model->trianglecount; ++t)
        for (int k = 0; k < 3; ++k)
            model->triangles[t].vertexidx[k] = map[model->triangles[t].vertexidx[k]];
    for (unsigned int c = 0; model->elementvertices && c < model->elementcornercount; ++c)
        if (model->elementvertices[c] <= count)
            model->elementvertices[c] = map[model->elementvertices[c]];
    // Kept positions are numbered in the order first met, so the one that
    // takes the next number brings its colour down to it, never upwards.
    float* colors = model->colors;
    if (colors) {
        unsigned int next = 1;
        for (unsigned int i = 1; i <= count; ++i)
            if (map[i] == next)
                memmove(colors + 3 * size_t(next++), colors + 3 * size_t(i), 3 * sizeof(float));
    }
    free(map);
    // Giving back the rest can hardly fail; when it does, the model keeps it.
    const size_t bytes = 3 * (size_t(keptcount) + 1) * sizeof(float);
    if (float* exact = static_cast<float*>(realloc(vertices, bytes)))
        vertices = exact;
    vertices[0] = vertices[1] = vertices[2] = 0;
    model->vertices = vertices;
    if (colors) {
        if (float* exact = static_cast<float*>(realloc(colors, bytes)))
            colors = exact;
        model->colors = colors;
    }
    model->vertexcount = keptcount;
    return 1;
}

} // namespace

float* tarnMergeVectors(float* points, unsigned int* pointcount, float epsilon)
{
    return mergeVectors(points, pointcount, epsilon, nullptr);
}

float* tarnMergeVectorsWithOptions(float* points, unsigned int* pointcount, float epsilon,
                                   const TarnProcessOptions* options)
{
    return mergeVectors(points, pointcount, epsilon, tarn::optionsOrDefaults(options));
}

void tarnMergeVertices(TarnModel* model, float epsilon)
{
    mergeVertices(model, epsilon, nullptr);
}

int tarnMergeVerticesWithOptions(TarnModel* model, float epsilon, const TarnProcessOptions* options)
{
    return mergeVertices(model, epsilon, tarn::optionsOrDefaults(options));
}
