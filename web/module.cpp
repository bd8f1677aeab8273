// module.cpp: the library's entry points for the web viewer: read a model
// from the in-memory file system, lay it out in flat arrays for WebGL, and
// write it as .glb.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <emscripten/emscripten.h>
#include <emscripten/heap.h>

#include "common/corners.h"
#include "common/groups.h"
#include "tarn/tarn.h"

namespace {

TarnModel* model = nullptr;
std::vector<const TarnGroup*> groups; // the model's, in file order, as the page lists them
char error[1024];
std::vector<std::string> warnings;

// An allocator whose resize leaves the new floats unset, for arrays of
// which every float is written next: their fresh memory is touched once,
// not zeroed first.
template <class T> struct Unset : std::allocator<T> {
    template <class U> struct rebind {
        using other = Unset<U>;
    };
    Unset() = default;
    template <class U> Unset(const Unset<U>&) {}
    template <class U> void construct(U* p) { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args> void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using Floats = std::vector<float, Unset<float>>;

// What the page draws: one entry per triangle corner, the triangles ordered
// by material so that each material is one range.
struct Layout {
    Floats positions, flatNormals, smoothNormals, texcoords, colors, fileNormals;
    std::vector<unsigned int> ranges; // material, first triangle, triangle count
    // Polylines as line pairs and points, drawn unlit in their materials'
    // colours: positions, and ranges of material, first vertex, vertex count.
    Floats linePositions, pointPositions;
    std::vector<unsigned int> lineRanges, pointRanges;
    float bounds[6]; // min x y z, max x y z
};
Layout layout;
// The triangles in the order of the layout, for the smooth normals of a
// model laid out with the file's.
std::vector<unsigned int> drawOrder;

void collectWarning(void*, const char* message)
{
    warnings.emplace_back(message);
}

// Hands the read's progress to the worker's onReadProgress, when it has one.
EM_JS(void, reportProgress, (double done, double total), {
    if (Module['onReadProgress'])
        Module['onReadProgress'](done, total);
});

void forwardProgress(void*, unsigned long long done, unsigned long long total)
{
    reportProgress(double(done), double(total));
}

// Files as exporters write them: every library, materials per triangle,
// colours per position, texture maps; what the model can't hold is a
// warning, not a failure.
TarnModel* readModel(const char* path)
{
    TarnReadOptions options = tarnDefaultReadOptions();
    // The module is built without threads: one pass on its one thread is
    // faster than two.
    options.threads = 1;
    options.warning = collectWarning;
    options.progress = forwardProgress;
    return tarnReadOBJWithOptions(path, &options, error, sizeof error);
}

// Lays out what sendTriangle sends into the arrays that are given, each
// sized for every corner, or null.
struct Corners {
    float* positions;
    float* flatNormals;
    float* normals;
    float* texcoords;
    float* colors;
    const float* facet = nullptr;

    static void add(float*& out, const float* values, int count)
    {
        if (out) {
            std::copy(values, values + count, out);
            out += count;
        }
    }
    void facetNormal(const float* n) { facet = n; }
    void color(const float* c) { add(colors, c, 3); }
    void normal(const float* n) { add(normals, n, 3); }
    void texcoord(const float* uv) { add(texcoords, uv, 2); }
    void vertex(const float* p)
    {
        add(positions, p, 3);
        if (facet)
            add(flatNormals, facet, 3);
    }
};

// Whether every corner of every triangle names a normal of the file (the
// reader leaves the index 0 on corners without one). Only then are the
// file's normals drawn: a model that gives some is lit by computed ones.
bool fileNormalsEverywhere(const TarnModel* m)
{
    if (!m->normals || !m->trianglecount)
        return false;
    for (unsigned int t = 0; t < m->trianglecount; ++t)
        for (int k = 0; k < 3; ++k)
            if (m->triangles[t].normalidx[k] == 0 || m->triangles[t].normalidx[k] > m->normalcount)
                return false;
    return true;
}

// Adds count items from first in material to ranges, as part of the last
// range when that one is of the material and ends at first.
void addRange(std::vector<unsigned int>& ranges, unsigned int material, unsigned int first,
              unsigned int count)
{
    if (!count)
        return;
    if (!ranges.empty() && ranges[ranges.size() - 3] == material &&
        ranges[ranges.size() - 2] + ranges.back() == first)
        ranges.back() += count;
    else
        ranges.insert(ranges.end(), {material, first, count});
}

// The line pairs of the polylines (lines true) or the points, in file
// order, into positions and ranges.
void layOutElements(const TarnModel* m, bool lines, Floats& positions,
                    std::vector<unsigned int>& ranges)
{
    const TarnElement* elements = lines ? m->lines : m->points;
    unsigned int count = lines ? m->linecount : m->pointcount;
    auto addPosition = [m, &positions](unsigned int index) {
        const float* v = m->vertices + 3 * size_t(index);
        positions.insert(positions.end(), v, v + 3);
    };
    for (unsigned int i = 0; elements && m->elementvertices && i < count; ++i) {
        const TarnElement& e = elements[i];
        if (e.first > m->elementcornercount || e.count > m->elementcornercount - e.first)
            continue;
        unsigned int first = unsigned(positions.size() / 3);
        for (unsigned int c = e.first; c < e.first + e.count; ++c) {
            if (lines && c + 1 == e.first + e.count)
                break;
            addPosition(m->elementvertices[c]);
            if (lines)
                addPosition(m->elementvertices[c + 1]);
        }
        unsigned int material = m->materials && e.material < m->materialcount ? e.material : 0;
        addRange(ranges, material, first, unsigned(positions.size() / 3) - first);
    }
}

void buildLayout(TarnModel* m)
{
    layout = Layout();
    tarn::MaterialOrder byMaterial = tarn::trianglesByMaterial(m);
    const std::vector<unsigned int>& first = byMaterial.first;
    for (unsigned int k = 0; k + 1 < first.size(); ++k)
        addRange(layout.ranges, k, first[k], first[k + 1] - first[k]);
    drawOrder = std::move(byMaterial.order);
    const std::vector<unsigned int>& order = drawOrder;

    size_t corners = 3 * size_t(m->trianglecount);
    // With the file's normals, the smooth ones wait until the page asks:
    // computing them replaces the file's.
    bool own = fileNormalsEverywhere(m);
    tarnFaceNormals(m);
    if (!own)
        tarnVertexNormals(m, 90.0f);
    Floats& normals = own ? layout.fileNormals : layout.smoothNormals;

    // What tarnDraw sends in these modes, each corner given its triangle's
    // facet normal too.
    unsigned int mode = (m->facetnorms ? MODEL_FLAT : 0) | (m->normals ? MODEL_SMOOTH : 0) |
                        (m->texcoords ? MODEL_TEXTURE : 0) | (m->colors ? MODEL_VERTEXCOLOR : 0);
    auto room = [corners](Floats& out, bool wanted, size_t size) {
        if (wanted)
            out.resize(size * corners);
        return wanted ? out.data() : nullptr;
    };
    Corners sink{room(layout.positions, true, 3), room(layout.flatNormals, mode & MODEL_FLAT, 3),
                 room(normals, mode & MODEL_SMOOTH, 3),
                 room(layout.texcoords, mode & MODEL_TEXTURE, 2),
                 room(layout.colors, mode & MODEL_VERTEXCOLOR, 3)};
    for (unsigned int t : order)
        tarn::sendTriangle(m, &m->triangles[t], mode, sink);

    layOutElements(m, true, layout.linePositions, layout.lineRanges);
    layOutElements(m, false, layout.pointPositions, layout.pointRanges);

    tarnBounds(m, layout.bounds, layout.bounds + 3);
}

// The bytes of the drawing arrays: a position, two normals and maybe the
// file's normal, a texture coordinate pair and a colour per triangle
// corner. In doubles, as they may pass 4 GiB.
double drawingBytes(const TarnModel* m)
{
    double perCorner = 36 + (m->normals ? 12 : 0) + (m->texcoords ? 8 : 0) + (m->colors ? 12 : 0);
    return perCorner * 3 * double(m->trianglecount);
}

// The most memory buildLayout (or webSmoothLayout after it) holds at once
// besides the model as read and the order of its triangles:
// tarnVertexNormals' work arrays beside the facet normals, or the drawing
// arrays beside both normals.
double layoutBytes(const TarnModel* m)
{
    double triangles = m->trianglecount, corners = 3 * triangles, vertices = m->vertexcount;
    double facets = 4 * triangles + 12 * (triangles + 1);
    double normalsWork = 8 * (vertices + 2) + 4 * corners + corners + 12 * (corners + 1);
    double drawing = 12 * (corners + 1) + 8 * triangles + drawingBytes(m);
    return facets + std::max(normalsWork, drawing);
}

// A piece of a model's text, and the libraries a read of it looks for, in
// the order it looks.
std::vector<char> libraryText;
std::vector<std::string> libraryNames;

const char* recordLibrary(void*, const char* path, size_t*)
{
    libraryNames.emplace_back(path);
    return nullptr;
}

void ignoreWarning(void*, const char*) {}

// The maps the page draws, by number: map_Kd, map_Ks, map_Ke, map_d,
// bump (or map_Bump) and norm.
const TarnTextureMap* mapOf(const TarnMaterial* material, int which)
{
    const TarnTextureMap* maps[] = {material->diffusemap,  material->specularmap,
                                    material->emissivemap, material->opacitymap,
                                    material->bumpmap,     material->normalmap};
    return which >= 0 && which < 6 ? maps[which] : nullptr;
}

// The file that one of a material's maps names, as a path to open in the
// in-memory file system, or "".
std::string mapFile(unsigned int index, int which)
{
    if (!model || !model->materials || index >= model->materialcount)
        return "";
    const TarnMaterial* material = &model->materials[index];
    const TarnTextureMap* map = mapOf(material, which);
    char* path = map ? tarnTextureMapPath(model, material, map) : nullptr;
    std::string file = path ? path : "";
    free(path);
    return file;
}

// The arrays of the layout as the worker numbers them, or null.
const Floats* arrayOf(int which)
{
    const Floats* arrays[] = {&layout.positions,     &layout.flatNormals,   &layout.smoothNormals,
                              &layout.texcoords,     &layout.colors,        &layout.fileNormals,
                              &layout.linePositions, &layout.pointPositions};
    return which >= 0 && which < 8 ? arrays[which] : nullptr;
}

const TarnGroup* groupAt(unsigned int index)
{
    return index < groups.size() ? groups[index] : nullptr;
}

} // namespace

extern "C" {

// Reads the model at path, in place of the one before. Returns 1, or 0 with
// the message in webError().
EMSCRIPTEN_KEEPALIVE int webRead(const char* path)
{
    if (model)
        tarnFreeModel(model);
    layout = Layout();
    drawOrder = std::vector<unsigned int>();
    error[0] = '\0';
    warnings.clear();
    model = readModel(path);
    groups = model ? tarn::groupsInFileOrder(model) : std::vector<const TarnGroup*>();
    return model != nullptr;
}

// Room for size bytes of a model's text, for webLibraryNames.
EMSCRIPTEN_KEEPALIVE char* webLibraryText(unsigned int size)
{
    libraryText.resize(size);
    return libraryText.data();
}

// Reads the text of webLibraryText as the lines of a model and gives the
// number of material libraries it names, by the reader's own rule: each
// name of each mtllib line, after the whole rest of a line that holds
// blanks, which names one file when there is one. webLibraryName gives
// each. The model read last stays as it was.
EMSCRIPTEN_KEEPALIVE unsigned int webLibraryNames()
{
    libraryNames.clear();
    TarnReadOptions options = tarnDefaultReadOptions();
    options.threads = 1;
    options.warning = ignoreWarning;
    options.library = recordLibrary;
    TarnModel* read =
        tarnReadOBJFromMemory(libraryText.data(), libraryText.size(), "", &options, nullptr, 0);
    if (read)
        tarnFreeModel(read);
    libraryText = std::vector<char>();
    return unsigned(libraryNames.size());
}
EMSCRIPTEN_KEEPALIVE const char* webLibraryName(unsigned int index)
{
    return index < libraryNames.size() ? libraryNames[index].c_str() : "";
}

EMSCRIPTEN_KEEPALIVE const char* webError()
{
    return error;
}

// The warnings of the last read, in the order the reader gave them.
EMSCRIPTEN_KEEPALIVE unsigned int webWarningCount()
{
    return unsigned(warnings.size());
}
EMSCRIPTEN_KEEPALIVE const char* webWarning(unsigned int index)
{
    return index < warnings.size() ? warnings[index].c_str() : "";
}

// Computes the normals and the drawing arrays of the model read last.
EMSCRIPTEN_KEEPALIVE void webLayout()
{
    if (model)
        buildLayout(model);
}

// Lays out the smooth normals of a model that webLayout laid out with the
// file's (array 2); they take the place of the file's in the model.
EMSCRIPTEN_KEEPALIVE void webSmoothLayout()
{
    if (!model || drawOrder.size() != model->trianglecount)
        return;
    tarnVertexNormals(model, 90.0f);
    if (!model->normals)
        return;
    layout.smoothNormals.resize(9 * drawOrder.size());
    Corners sink{nullptr, nullptr, layout.smoothNormals.data(), nullptr, nullptr};
    for (unsigned int t : drawOrder)
        tarn::sendTriangle(model, &model->triangles[t], MODEL_SMOOTH, sink);
}

// The bytes of memory webLayout would leave the module holding: what it
// holds now and what laying out the model read last takes.
EMSCRIPTEN_KEEPALIVE double webLayoutNeed()
{
    return double(mallinfo().uordblks) + (model ? layoutBytes(model) : 0);
}

// The bytes of the arrays webLayout would hand to the page.
EMSCRIPTEN_KEEPALIVE double webDrawingBytes()
{
    return model ? drawingBytes(model) : 0;
}

// The most memory the module can grow to.
EMSCRIPTEN_KEEPALIVE double webMemoryMaximum()
{
    return double(emscripten_get_heap_max());
}

// Grows the module's memory by bytes more and keeps them, touched, until
// webReserveEnd hands every block kept to the allocator: a read to come
// then finds its memory ready, where the first touch of fresh memory is
// otherwise what the first read of a large model waits on. The worker asks
// for it a block at a time while the model's file is still arriving.
std::vector<void*> reserved;

EMSCRIPTEN_KEEPALIVE void webReserve(double bytes)
{
    if (!(bytes > 0) || bytes > double(emscripten_get_heap_max()) / 2)
        return;
    size_t size = size_t(bytes);
    volatile char* block = static_cast<volatile char*>(malloc(size));
    if (!block)
        return;
    for (size_t at = 0; at < size; at += 4096)
        block[at] = 0;
    reserved.push_back(const_cast<char*>(block));
}

EMSCRIPTEN_KEEPALIVE void webReserveEnd()
{
    for (void* block : reserved)
        free(block);
    reserved = std::vector<void*>();
}

// Releases the arrays of webLayout once the page has its copies.
EMSCRIPTEN_KEEPALIVE void webReleaseLayout()
{
    layout = Layout();
}

EMSCRIPTEN_KEEPALIVE unsigned int webPositionCount()
{
    return model ? model->vertexcount : 0;
}
EMSCRIPTEN_KEEPALIVE unsigned int webTriangleCount()
{
    return model ? model->trianglecount : 0;
}
// The model's polylines (which 0) or "p" lines (1), as tarn info counts them.
EMSCRIPTEN_KEEPALIVE unsigned int webElementCount(int which)
{
    return model ? (which ? model->pointcount : model->linecount) : 0;
}

// The arrays of webLayout by name, and their lengths in floats.
EMSCRIPTEN_KEEPALIVE const float* webArray(int which)
{
    const Floats* array = arrayOf(which);
    return array ? array->data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE unsigned int webArrayLength(int which)
{
    const Floats* array = arrayOf(which);
    return array ? unsigned(array->size()) : 0;
}
// The ranges of the polylines (which 0) or points (1), and their number.
EMSCRIPTEN_KEEPALIVE const unsigned int* webElementRanges(int which)
{
    return which ? layout.pointRanges.data() : layout.lineRanges.data();
}
EMSCRIPTEN_KEEPALIVE unsigned int webElementRangeCount(int which)
{
    return unsigned((which ? layout.pointRanges : layout.lineRanges).size() / 3);
}
EMSCRIPTEN_KEEPALIVE const unsigned int* webRanges()
{
    return layout.ranges.data();
}
EMSCRIPTEN_KEEPALIVE unsigned int webRangeCount()
{
    return unsigned(layout.ranges.size() / 3);
}
EMSCRIPTEN_KEEPALIVE const float* webBounds()
{
    return layout.bounds;
}

EMSCRIPTEN_KEEPALIVE unsigned int webGroupCount()
{
    return model ? model->groupcount : 0;
}
EMSCRIPTEN_KEEPALIVE const char* webGroupName(unsigned int index)
{
    const TarnGroup* group = model && index < model->groupcount ? groupAt(index) : nullptr;
    return group ? group->name : "";
}
EMSCRIPTEN_KEEPALIVE unsigned int webGroupTriangles(unsigned int index)
{
    const TarnGroup* group = model && index < model->groupcount ? groupAt(index) : nullptr;
    return group ? group->trianglecount : 0;
}
EMSCRIPTEN_KEEPALIVE unsigned int webGroupMaterial(unsigned int index)
{
    const TarnGroup* group = model && index < model->groupcount ? groupAt(index) : nullptr;
    return group ? group->material : 0;
}

EMSCRIPTEN_KEEPALIVE unsigned int webMaterialCount()
{
    return model && model->materials ? model->materialcount : 0;
}
EMSCRIPTEN_KEEPALIVE const char* webMaterialName(unsigned int index)
{
    return index < webMaterialCount() ? model->materials[index].name : "";
}
// What the page draws of a material: diffuse red, green, blue, specular
// red, green, blue, emissive red, green, blue, shininess (0 to 128, as the
// reader scales Ns) and opacity (d, or 1 - Tr, whichever the library gave
// last).
EMSCRIPTEN_KEEPALIVE const float* webMaterialRecord(unsigned int index)
{
    static float record[11];
    if (index >= webMaterialCount())
        return nullptr;
    const TarnMaterial& material = model->materials[index];
    std::copy(material.diffuse, material.diffuse + 3, record);
    std::copy(material.specular, material.specular + 3, record + 3);
    std::copy(material.emissive, material.emissive + 3, record + 6);
    record[9] = material.shininess;
    record[10] = material.optics.opacity;
    return record;
}

// Writes the model read last, with the normals the page computed, as a
// .glb at path: its texture maps' images, put in place by the page, are
// embedded. Returns 1, or 0 with the message in webError(); the writer's
// warnings take the place of the read's.
EMSCRIPTEN_KEEPALIVE int webWriteGLB(const char* path)
{
    if (!model) {
        snprintf(error, sizeof error, "no model to write");
        return 0;
    }
    error[0] = '\0';
    warnings.clear();
    TarnGLTFOptions options = tarnDefaultGLTFOptions();
    options.warning = collectWarning;
    return tarnWriteGLTF(model, path, &options, error, sizeof error);
}

// The file of one of a material's maps (mapFile), relative to the model's
// folder, or "".
EMSCRIPTEN_KEEPALIVE const char* webMaterialMap(unsigned int index, int which)
{
    static std::string relative;
    relative = mapFile(index, which);
    if (!relative.empty()) {
        char* folder = tarnDirPrefix(model->path);
        if (relative.compare(0, strlen(folder), folder) == 0)
            relative.erase(0, strlen(folder));
        free(folder);
    }
    return relative.c_str();
}

// That file as the writer looks it up, or "".
EMSCRIPTEN_KEEPALIVE const char* webMaterialMapPath(unsigned int index, int which)
{
    static std::string resolved;
    resolved = mapFile(index, which);
    return resolved.c_str();
}

// The options of that map: -s u v, -o u v, -bm, -clamp (0 or 1) and
// -imfchan (its letter's code, or 0).
EMSCRIPTEN_KEEPALIVE const float* webMaterialMapOptions(unsigned int index, int which)
{
    static float options[7];
    if (index >= webMaterialCount())
        return nullptr;
    if (which < 0 || which >= 6)
        return nullptr;
    // A material without the map gives the options' start values.
    static const TarnTextureMap* const none = tarnNewTextureMap(nullptr);
    const TarnTextureMap* map = mapOf(&model->materials[index], which);
    if (!map)
        map = none;
    if (!map)
        return nullptr;
    float values[] = {map->scale[0],      map->scale[1],       map->offset[0],
                      map->offset[1],     map->bumpmultiplier, float(map->clamp != 0),
                      float(map->channel)};
    std::copy(values, values + 7, options);
    return options;
}

} // extern "C"
