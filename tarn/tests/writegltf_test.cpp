// Tests of tarnWriteGLTF: written assets read back through their JSON and
// buffer, corner by corner and material by material.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>
#include <stb_image.h>
#include <stb_image_write.h>

#include "support.h"

using nlohmann::json;

namespace {

// ---- Reading an asset back ----------------------------------------------

struct Asset {
    // The parsed JSON, either the whole .gltf file or the first chunk of a .glb.
    json gltf;
    // The bytes of buffer 0, from whichever of the three places the asset keeps them: the second
    // chunk of a .glb, a data URI or a file beside the .gltf. It stays empty when the asset has no
    // buffer.
    std::vector<unsigned char> buffer;
};

// Decodes up to the first "=" or the first character outside the alphabet. Leftover bits that
// don't fill a byte are dropped, which is how one or two padded characters end.
std::vector<unsigned char> fromBase64(const std::string& text)
{
    std::vector<unsigned char> bytes;
    unsigned int bits = 0;
    int count = 0;
    for (char c : text) {
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* at = strchr(digits, c);
        if (c == '=' || !at)
            break;
        bits = bits << 6 | unsigned(at - digits);
        // Each digit adds 6 bits and a byte leaves once 8 are held. For "TW", 19 and 22 make 19 *
        // 64 + 22 = 1238 with 12 bits held; 4 stay behind and 1238 >> 4 = 77, the letter M. Bits
        // already used are never cleared: they shift upwards, and the cast to a byte cuts them
        // off.
        if ((count += 6) >= 8) {
            count -= 8;
            bytes.push_back(static_cast<unsigned char>(bits >> count));
        }
    }
    return bytes;
}

// Reads a .glb, or a .gltf with its buffer beside it or inside.
Asset readAsset(const std::string& path)
{
    Asset asset;
    std::string bytes = readText(path);
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".glb") == 0) {
        // Five words: the three of the file header (magic, version, total length) and the two that
        // open the JSON chunk (its length and type), 20 bytes in all. They are copied in the
        // host's byte order, so the comparisons below expect a little-endian machine, as the
        // format is little-endian.
        uint32_t header[5];
        EXPECT_GE(bytes.size(), sizeof header);
        memcpy(header, bytes.data(), sizeof header);
        EXPECT_EQ(header[0], 0x46546c67u);
        EXPECT_EQ(header[1], 2u);
        EXPECT_EQ(header[2], bytes.size());
        // Chunks start on 4-byte boundaries, so the JSON has to be padded to a multiple of 4 for
        // the binary chunk behind it.
        EXPECT_EQ(header[3] % 4, 0u);
        EXPECT_EQ(header[4], 0x4e4f534au);
        asset.gltf = json::parse(bytes.substr(20, header[3]));
        // Where a second chunk would start. When this is already the end of the file there is no
        // binary chunk, and the buffer stays empty; EmptyModel relies on that.
        size_t bin = 20 + header[3];
        if (bin < bytes.size()) {
            uint32_t chunk[2];
            memcpy(chunk, bytes.data() + bin, sizeof chunk);
            EXPECT_EQ(chunk[1], 0x004e4942u);
            // The binary chunk has to be the last thing in the file: 8 bytes of length and type,
            // then its data up to the end.
            EXPECT_EQ(bin + 8 + chunk[0], bytes.size());
            asset.buffer.assign(bytes.begin() + long(bin + 8), bytes.end());
        }
        return asset;
    }
    asset.gltf = json::parse(bytes);
    if (asset.gltf.contains("buffers")) {
        std::string uri = asset.gltf["buffers"][0]["uri"];
        const std::string data = "data:application/octet-stream;base64,";
        // A buffer inside the file is recognised by this exact prefix; any other URI is taken as a
        // file name relative to the .gltf. With no "/" in the path, rfind gives npos, npos + 1 is
        // 0 and the directory part comes out empty.
        if (uri.compare(0, data.size(), data) == 0) {
            asset.buffer = fromBase64(uri.substr(data.size()));
        } else {
            std::string bin = readText(path.substr(0, path.rfind('/') + 1) + uri);
            asset.buffer.assign(bin.begin(), bin.end());
        }
        // Asked of a .gltf alone: the binary chunk of a .glb may be padded beyond the byteLength
        // of its buffer.
        EXPECT_EQ(asset.buffer.size(), asset.gltf["buffers"][0]["byteLength"]);
    }
    return asset;
}

// The elements of an accessor, as floats (indices as their values).
std::vector<std::vector<float>> elements(const Asset& a, int accessor)
{
    const json& acc = a.gltf["accessors"][accessor];
    const json& view = a.gltf["bufferViews"][int(acc["bufferView"])];
    // The start of the accessor's data is taken from its buffer view alone, and the elements are
    // read as tightly packed. An accessor with its own byteOffset, or a view with a byteStride,
    // would be misread here.
    size_t offset = view["byteOffset"];
    // Anything but SCALAR and VEC2 is read as three components, which covers positions, normals
    // and the colours of these tests.
    int width = acc["type"] == "SCALAR" ? 1 : acc["type"] == "VEC2" ? 2 : 3;
    int component = acc["componentType"];
    size_t size = component == 5123 ? 2 : 4;
    std::vector<std::vector<float>> result;
    for (size_t i = 0; i < acc["count"]; ++i) {
        std::vector<float> element;
        for (int k = 0; k < width; ++k) {
            // Component k of element i lies (i * width + k) * size bytes into the view: for a VEC3
            // of floats, i = 2 and k = 1 give (6 + 1) * 4 = 28. The values are copied out with
            // memcpy because the address need not be aligned for their type.
            const unsigned char* p = a.buffer.data() + offset + (i * size_t(width) + k) * size;
            if (component == 5126) {
                float f;
                memcpy(&f, p, 4);
                element.push_back(f);
            } else if (component == 5125) {
                // A float holds whole numbers exactly up to 16777216, far above the 70000 vertices
                // of the largest model here, so indices survive the conversion.
                uint32_t u;
                memcpy(&u, p, 4);
                element.push_back(float(u));
            } else {
                uint16_t u;
                memcpy(&u, p, 2);
                element.push_back(float(u));
            }
        }
        result.push_back(element);
    }
    EXPECT_LE(offset + result.size() * size_t(width) * size, a.buffer.size());
    return result;
}

// A corner as its values: position, normal (or nothing) and texture
// coordinate (or nothing).
using Corner = std::vector<float>;
using Triangle = std::vector<Corner>;

// Resolves the indices into corner values, so that two assets compare equal whatever their vertex
// numbering and triangle order. A multiset still notices a triangle lost or doubled, and the
// corners keep their order within a triangle, so a changed winding shows too. The floats are
// compared exactly.
std::multiset<Triangle> trianglesOf(const Asset& a, const json& primitive)
{
    const json& attributes = primitive["attributes"];
    auto positions = elements(a, attributes["POSITION"]);
    std::vector<std::vector<float>> normals, texcoords;
    if (attributes.contains("NORMAL"))
        normals = elements(a, attributes["NORMAL"]);
    if (attributes.contains("TEXCOORD_0"))
        texcoords = elements(a, attributes["TEXCOORD_0"]);
    auto indices = elements(a, primitive["indices"]);
    std::multiset<Triangle> triangles;
    // Written as i + 2 < size so that an empty list ends the loop at once, where size - 2 would
    // wrap around.
    for (size_t i = 0; i + 2 < indices.size(); i += 3) {
        Triangle t;
        for (int k = 0; k < 3; ++k) {
            size_t v = size_t(indices[i + k][0]);
            // An index past the end makes at() throw, which fails the test instead of reading
            // other memory. A corner grows from 3 values to 6 with normals, 5 with texture
            // coordinates or 8 with both; the expected triangles must be built in this same order.
            Corner c = positions.at(v);
            if (!normals.empty())
                c.insert(c.end(), normals.at(v).begin(), normals.at(v).end());
            if (!texcoords.empty())
                c.insert(c.end(), texcoords.at(v).begin(), texcoords.at(v).end());
            t.push_back(c);
        }
        triangles.insert(t);
    }
    return triangles;
}

std::vector<std::string> warningsOf;
// The warning callback for reader and writer alike. The text is copied into the vector that user
// points to, so the message need not outlive the call.
void keepWarning(void* user, const char* message)
{
    static_cast<std::vector<std::string>*>(user)->push_back(message);
}

// A failed read is recorded with its error text, but the function still returns, with a null
// pointer. A test that can't go on without the model has to assert on it.
ModelPtr readReal(const std::string& path)
{
    TarnReadOptions options = tarnDefaultReadOptions();
    options.warning = keepWarning;
    options.warninguser = &warningsOf;
    char error[512] = "";
    TarnModel* model = tarnReadOBJWithOptions(path.c_str(), &options, error, sizeof error);
    EXPECT_NE(model, nullptr) << error;
    return ModelPtr(model);
}

// Writes the model, failing the test when it can't; the warnings given.
std::vector<std::string> write(const TarnModel* model, const std::string& path,
                               TarnGLTFOptions options = tarnDefaultGLTFOptions())
{
    // The options came by value, so setting the callback leaves the caller's copy alone; a
    // callback the caller had set is replaced. The pointer to this local vector is used for the
    // one call below and not kept in the caller's options.
    std::vector<std::string> warnings;
    options.warning = keepWarning;
    options.warninguser = &warnings;
    char error[512] = "";
    EXPECT_EQ(tarnWriteGLTF(model, path.c_str(), &options, error, sizeof error), 1) << error;
    return warnings;
}

// ---- Geometry -------------------------------------------------------------

// Corners that share positions, normals and texture coordinates in
// different combinations, over two groups, one with two materials, and a
// group with no triangles.
const char* const SHARED = "mtllib two.mtl\n"
                           "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\n"
                           "vn 0 0 1\nvn 0 0 2\nvn 1 0 0\n"
                           "vt 0 0\nvt 1 0\nvt 1 1\nvt 0.25 0.75\n"
                           "g empty\n"
                           "g first\nusemtl red\n"
                           "f 1/1/1 2/2/1 3/3/1\nf 1/1/1 3/3/1 4/4/1\nf 1/4/2 3/3/1 4/4/1\n"
                           "usemtl blue\nf 1/1/3 2/2/3 5/3/3\n"
                           "usemtl red\nf 2/2/1 3/3/1 5/1/1\n"
                           "g second\nusemtl blue\nf 1/1 2/2 3/3\nf 3/3 4/4 1/1 5/2\n";

// Two separate checks per node. Comparing triangles proves that no corner changed its values, but
// would pass if each corner had a vertex of its own; comparing the vertex count with the number of
// distinct index combinations proves that equal corners are shared.
TEST(WriteGLTF, OneVertexPerCornerCombinationKeepingEveryCorner)
{
    TempDir dir;
    // The MTL is written first so that it exists when the OBJ that names it is read.
    dir.write("two.mtl", "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n");
    ModelPtr model = readReal(dir.write("model.obj", SHARED));
    ASSERT_TRUE(model);

    // What each node's triangles hold, straight from the model, with or
    // without the normals and texture coordinates.
    std::map<std::string, std::multiset<Triangle>> expected[2];
    // For each group a list with one set per material. The number of sets is the number of
    // primitives expected, and their sizes add up to the vertices expected. Both arrays have
    // positions alone at index 0 and all attributes at 1.
    std::map<std::string, std::vector<std::set<std::tuple<unsigned, unsigned, unsigned>>>>
        combos[2];
    for (int attributes : {0, 1})
        for (const TarnGroup* g = model->groups; g; g = g->next) {
            // Keyed by material, so a group that returns to one adds to the same set: "first" goes
            // red, blue, red and must give two primitives, not three.
            std::map<unsigned, std::set<std::tuple<unsigned, unsigned, unsigned>>> byMaterial;
            for (unsigned i = 0; i < g->trianglecount; ++i) {
                const TarnTriangle& t = model->triangles[g->triangleidx[i]];
                Triangle triangle;
                for (int k = 0; k < 3; ++k) {
                    // Indices count from 1 and 0 means none, so entry 0 of these arrays belongs to
                    // no corner and 3 * index needs no subtraction.
                    const float* p = model->vertices + 3 * t.vertexidx[k];
                    Corner c(p, p + 3);
                    const float* n = model->normals + 3 * t.normalidx[k];
                    // The writer is expected to give unit normals, so "vn 0 0 2" has to come back
                    // as (0, 0, 1). For a corner without a normal this reads entry 0, but the
                    // result is then not used.
                    float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                    if (attributes && t.normalidx[k]) // those of a group have all or none
                        for (int j = 0; j < 3; ++j)
                            c.push_back(n[j] / length);
                    const float* uv = model->texcoords + 2 * t.texcoordidx[k];
                    // Added without looking for index 0, because each face of SHARED names texture
                    // coordinates; a face without them would need a test like the one for normals.
                    // v is flipped since OBJ counts it from the bottom and glTF from the top: 0.75
                    // becomes 0.25.
                    if (attributes) {
                        c.push_back(uv[0]);
                        c.push_back(1 - uv[1]);
                    }
                    triangle.push_back(c);
                    // Distinctness goes by index, not by value: normals 1 and 2 are equal once
                    // scaled, yet 1/1/1 and 1/4/2 are two vertices. For "first" the red set holds
                    // 6 combinations and the blue 3, so 9 vertices; by positions alone it is 5 + 3
                    // = 8.
                    byMaterial[tarnTriangleMaterial(model.get(), g, g->triangleidx[i])].insert(
                        {t.vertexidx[k], attributes ? t.normalidx[k] : 0,
                         attributes ? t.texcoordidx[k] : 0});
                }
                expected[attributes][g->name].insert(triangle);
            }
            for (auto& m : byMaterial)
                combos[attributes][g->name].push_back(m.second);
        }

    // Positions alone make a vertex of each position.
    struct Case {
        const char* name;
        // fileorder 1 keeps the triangles in the order of the file, 0 lets the writer reorder
        // them; embed 1 puts the buffer inside the .gltf as a data URI.
        int fileorder, embed;
        // TARN_GLTF_HELD writes the attributes the model holds, MODEL_MATERIAL no normals or
        // texture coordinates. The latter merges corners that differ in nothing else.
        unsigned int mode;
    } const cases[] = {
        {"model.glb", 0, 0, TARN_GLTF_HELD},     {"model.gltf", 1, 0, TARN_GLTF_HELD},
        {"inside.gltf", 0, 1, TARN_GLTF_HELD},   {"ordered.glb", 1, 0, TARN_GLTF_HELD},
        {"positions.glb", 0, 0, MODEL_MATERIAL}, {"positions-ordered.glb", 1, 0, MODEL_MATERIAL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int attributes = c.mode == TARN_GLTF_HELD;
        TarnGLTFOptions options = tarnDefaultGLTFOptions();
        options.fileorder = c.fileorder;
        options.embed = c.embed;
        options.mode = c.mode;
        EXPECT_TRUE(write(model.get(), dir.file(c.name), options).empty());
        Asset a = readAsset(dir.file(c.name));
        const json& nodes = a.gltf["nodes"];
        ASSERT_EQ(nodes.size(), 2u); // the empty group has none
        EXPECT_EQ(nodes[0]["name"], "first");
        EXPECT_EQ(nodes[1]["name"], "second");
        for (const json& node : nodes) {
            std::string name = node["name"];
            const json& mesh = a.gltf["meshes"][int(node["mesh"])];
            EXPECT_EQ(mesh["primitives"].size(), combos[attributes][name].size());
            std::multiset<Triangle> written;
            size_t vertices = 0, distinct = 0;
            for (const json& p : mesh["primitives"]) {
                auto t = trianglesOf(a, p);
                written.insert(t.begin(), t.end());
                // Summed over the primitives because they share no vertices: a position used by
                // both red and blue triangles counts once in each.
                vertices += size_t(a.gltf["accessors"][int(p["attributes"]["POSITION"])]["count"]);
                // So few vertices must take 16-bit indices; the 32-bit ones have their own test
                // below.
                EXPECT_EQ(a.gltf["accessors"][int(p["indices"])]["componentType"], 5123);
            }
            for (const auto& set : combos[attributes][name])
                distinct += set.size();
            // More vertices than combinations means equal corners were not shared, fewer that
            // different ones were merged.
            EXPECT_EQ(vertices, distinct) << name;
            EXPECT_EQ(written, expected[attributes][name]) << name;
        }
    }
}

TEST(WriteGLTF, BoundsNormalsColoursAndWideIndices)
{
    TempDir dir;
    // Normals of zero length take the facet normal; a primitive whose
    // corners have none gets no NORMAL.
    ModelPtr model =
        readReal(dir.write("zero.obj", "v 0 0 0 1 0.5 2\nv 2 0 0 0 0 0\nv 0 3 -1 0 1 0\n"
                                       "vn 0 0 0\nvn 0 0 1\nf 1//1 2//2 3//1\n"
                                       "g bare\nf 1 2 3\n"));
    write(model.get(), dir.file("zero.glb"));
    Asset a = readAsset(dir.file("zero.glb"));
    // The face before any "g" line makes the first mesh, the group "bare" the second, in the order
    // of the file.
    const json& withNormals = a.gltf["meshes"][0]["primitives"][0];
    const json& bare = a.gltf["meshes"][1]["primitives"][0];
    EXPECT_FALSE(bare["attributes"].contains("NORMAL"));
    // From corner 1 at the origin the edges are (2, 0, 0) and (0, 3, -1), whose cross product is
    // (0, 2, 6) with length sqrt(40). Scaled to unit length it is about (0, 0.31623, 0.94868).
    float length = std::sqrt(2.0f * 2 + 6 * 6); // the facet normal is (0, 2, 6)
    std::set<std::vector<float>> normals;
    // y and z are compared after rounding to five decimals, so the last bits of the writer's
    // division don't matter. Corners 1 and 3 name the zero normal and both take the facet's, which
    // is why three corners leave two entries in the set.
    for (const auto& n : elements(a, withNormals["attributes"]["NORMAL"]))
        normals.insert({std::fabs(n[0]), std::round(n[1] * 1e5f), std::round(n[2] * 1e5f)});
    EXPECT_EQ(normals,
              (std::set<std::vector<float>>{
                  {0, 0, 1e5f}, {0, std::round(2e5f / length), std::round(6e5f / length)}}));
    const json& position = a.gltf["accessors"][int(withNormals["attributes"]["POSITION"])];
    // The bounds over (0, 0, 0), (2, 0, 0) and (0, 3, -1), component by component. The JSON
    // library compares whole and floating numbers by value, so 2 equals 2.0.
    EXPECT_EQ(position["min"], json::parse("[0,0,-1]"));
    EXPECT_EQ(position["max"], json::parse("[2,3,0]"));
    std::set<std::vector<float>> colours;
    // The three values after each position are its colour. The first vertex gives 2 for blue, and
    // the writer has to limit it to 1.
    for (const auto& c : elements(a, bare["attributes"]["COLOR_0"]))
        colours.insert(c);
    EXPECT_EQ(colours, (std::set<std::vector<float>>{{1, 0.5f, 1}, {0, 0, 0}, {0, 1, 0}}));

    // A coordinate that is not finite is written as 0, with a warning.
    model->vertices[3 * 2 + 1] = NAN;
    // The NAN went into y of position 2, counted from 1. Both groups use that position, yet a
    // single warning is expected for the whole file.
    auto warnings = write(model.get(), dir.file("nan.glb"));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "numbers that are not finite: written as 0");

    // More than 65535 vertices take 32-bit indices.
    std::string strip;
    // A zigzag of 70000 points with y going 0, 1, 0, 1. All positions differ, so none can be
    // merged and the vertex count stays above what 16-bit indices reach.
    for (int i = 0; i < 70000; ++i)
        strip += "v " + std::to_string(i) + " " + std::to_string(i % 2) + " 0\n";
    // Each three neighbouring points make a triangle, the last being 69998 69999 70000, so there
    // are 70000 - 2 = 69998 of them.
    for (int i = 1; i + 2 <= 70000; ++i)
        strip += "f " + std::to_string(i) + " " + std::to_string(i + 1) + " " +
                 std::to_string(i + 2) + "\n";
    model = readReal(dir.write("strip.obj", strip));
    write(model.get(), dir.file("strip.glb"));
    a = readAsset(dir.file("strip.glb"));
    const json& p = a.gltf["meshes"][0]["primitives"][0];
    EXPECT_EQ(a.gltf["accessors"][int(p["indices"])]["componentType"], 5125);
    EXPECT_EQ(a.gltf["accessors"][int(p["attributes"]["POSITION"])]["count"], 70000);
    EXPECT_EQ(trianglesOf(a, p).size(), 69998u);
}

// Vertices transformed per triangle by a first-in first-out cache of 16.
double missesPerTriangle(const std::vector<std::vector<float>>& indices)
{
    // The cached vertices with the oldest in front.
    std::vector<uint32_t> fifo;
    size_t misses = 0;
    for (const auto& i : indices) {
        uint32_t v = uint32_t(i[0]);
        // A hit leaves the order as it is. Moving the vertex to the back would make this a
        // least-recently-used cache, and the limits in the test below are not meant for that.
        if (std::find(fifo.begin(), fifo.end(), v) != fifo.end())
            continue;
        ++misses;
        fifo.push_back(v);
        // The check comes after the push, so a 17th vertex drives out the oldest and 16 remain.
        if (fifo.size() > 16)
            fifo.erase(fifo.begin());
    }
    // Three indices make a triangle, hence the factor: the result is 3 when no vertex is ever
    // found in the cache.
    return 3.0 * double(misses) / double(indices.size());
}

TEST(WriteGLTF, TrianglesOrderedForTheVertexCache)
{
    // A grid of side x side squares, two triangles each, row by row: a row
    // is longer than the cache holds, so each row's vertices are
    // transformed twice in this order. With positions alone and with one
    // normal for every corner (vertices of several attributes). Then, on a
    // larger grid, triangles of their own positions, which no order helps:
    // past the first 65536 triangles, a block of the ordering that shares
    // no vertex.
    struct Case {
        // side is the number of squares along an edge, apart the number of triangles with
        // positions of their own, which come last in the file. In the third case 2 * 180 * 180 =
        // 64800 triangles form the grid and 2736 stand apart, 67536 in all; the 2000 past the
        // first 65536 are therefore all of the separate kind.
        int side, apart;
        bool normal;
    } const cases[] = {{120, 0, false}, {120, 0, true}, {180, 2736, false}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.side << " " << c.apart << " " << c.normal);
        const int side = c.side;
        std::string text = c.normal ? "vn 0 0 1\n" : "";
        for (int y = 0; y <= side; ++y)
            for (int x = 0; x <= side; ++x)
                text += "v " + std::to_string(x) + " " + std::to_string(y) + " 0\n";
        // These points lie on one line, so the separate triangles have no area. The writer must
        // keep them all the same, as the comparison with the expected triangles requires.
        for (int i = 0; i < 3 * c.apart; ++i)
            text += "v " + std::to_string(i) + " 0 1\n";
        std::string normal = c.normal ? "//1" : "";
        auto corner = [&](int v) { return " " + std::to_string(v) + normal; };
        // The OBJ index of a grid point, counted from 1 along the rows: with side 120 a row has
        // 121 points, so (0, 1) is 121 + 0 + 1 = 122.
        auto at = [&](int x, int y) { return corner(y * (side + 1) + x + 1); };
        for (int i = 0; i < side * side; ++i) {
            int x = i % side, y = i / side;
            // The two triangles of a square share the diagonal from (x, y) to (x + 1, y + 1) and
            // turn the same way.
            text += "f" + at(x, y) + at(x + 1, y) + at(x + 1, y + 1) + "\n";
            text += "f" + at(x, y) + at(x + 1, y + 1) + at(x, y + 1) + "\n";
        }
        // The index of the first point after the grid: 181 * 181 + 1 = 32762 in the third case.
        int first = (side + 1) * (side + 1) + 1;
        for (int i = 0; i < c.apart; ++i)
            text += "f" + corner(first + 3 * i) + corner(first + 3 * i + 1) +
                    corner(first + 3 * i + 2) + "\n";
        ModelPtr model = readReal(dir.write("grid.obj", text));
        std::multiset<Triangle> expected;
        for (unsigned int t = 0; t < model->trianglecount; ++t) {
            Triangle triangle;
            for (int k = 0; k < 3; ++k) {
                const float* v = model->vertices + 3 * model->triangles[t].vertexidx[k];
                triangle.push_back({v[0], v[1], v[2]});
                // Appended after the position, the layout that trianglesOf builds, or the
                // comparison would fail on the length of the corners.
                if (c.normal)
                    triangle.back().insert(triangle.back().end(), {0, 0, 1});
            }
            expected.insert(triangle);
        }

        std::map<int, double> misses;
        // Both orders are written to the same file, so each asset has to be read back before the
        // next write.
        for (int fileorder : {0, 1}) {
            SCOPED_TRACE(fileorder);
            TarnGLTFOptions options = tarnDefaultGLTFOptions();
            options.fileorder = fileorder;
            write(model.get(), dir.file("grid.glb"), options);
            Asset a = readAsset(dir.file("grid.glb"));
            const json& p = a.gltf["meshes"][0]["primitives"][0];
            // Every triangle kept, each corner in its place (the winding too).
            EXPECT_EQ(trianglesOf(a, p), expected);
            auto indices = elements(a, p["indices"]);
            // Full sharing is expected in both orders: one vertex per grid point plus three per
            // separate triangle, 32761 + 8208 = 40969 in the third case.
            EXPECT_EQ(a.gltf["accessors"][int(p["attributes"]["POSITION"])]["count"],
                      (side + 1) * (side + 1) + 3 * c.apart);
            // The vertices in order of first use.
            uint32_t next = 0;
            for (const auto& i : indices) {
                // next is the lowest index not yet seen. An index may repeat an earlier one or be
                // exactly next, which then moves on: 0 1 2 0 2 3 passes and ends at 4, while 0 2
                // fails because 2 is above 1.
                ASSERT_LE(uint32_t(i[0]), next);
                next += uint32_t(i[0]) == next;
            }
            misses[fileorder] = missesPerTriangle(indices);
        }
        // A grid needs about 0.5 at best; a triangle apart, 3.
        double grid = 2.0 * side * side, triangles = grid + c.apart;
        // In file order a row of 120 squares transforms 2 * 121 = 242 vertices for 240 triangles,
        // about 1.01 each, so 0.95 is surely passed. This shows that the measure tells a poor
        // order from a good one.
        EXPECT_GT(misses[1], (0.95 * grid + 3.0 * c.apart) / triangles);
        // The limit is an average weighted by the two kinds of triangles, since the separate ones
        // cost 3 in any order. In the third case it is (48600 + 8208) / 67536, about 0.84, against
        // a lower limit of 1.03 for the file order.
        EXPECT_LT(misses[0], (0.75 * grid + 3.0 * c.apart) / triangles);
    }
}

// ---- Materials ------------------------------------------------------------

std::string png(int width, int height, int channels, const std::vector<unsigned char>& pixels)
{
    std::string bytes;
    // Encodes in memory: the library hands its output to the callback, which appends it to the
    // string passed as context, so the result doesn't depend on the number of calls. The last
    // argument is the row stride, here without padding.
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            static_cast<std::string*>(context)->append(static_cast<char*>(data), size_t(size));
        },
        &bytes, width, height, channels, pixels.data(), width * channels);
    return bytes;
}

// The decoded pixels of an image of the asset.
std::vector<unsigned char> imagePixels(const Asset& a, const json& image, int* width, int* height,
                                       const std::string& dir)
{
    std::string bytes;
    // An image is either a file named relative to dir or a range of the asset's buffer. For a .glb
    // that holds its images, dir is not used, and the tests pass an empty one.
    if (image.contains("uri")) {
        bytes = readText(dir + "/" + std::string(image["uri"]));
    } else {
        const json& view = a.gltf["bufferViews"][int(image["bufferView"])];
        bytes.assign(reinterpret_cast<const char*>(a.buffer.data()) + size_t(view["byteOffset"]),
                     size_t(view["byteLength"]));
    }
    // Receives the channel count of the file, which is ignored: the 4 in the call asks for RGBA
    // whatever the image holds, so expected pixels are written with four values each.
    int channels;
    unsigned char* p = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                             int(bytes.size()), width, height, &channels, 4);
    EXPECT_NE(p, nullptr);
    // When decoding fails, p is null and the vector comes out empty without width or height being
    // read, so the test reports a mismatch and goes on.
    std::vector<unsigned char> pixels(p, p + (p ? 4 * *width * *height : 0));
    stbi_image_free(p);
    return pixels;
}

// Images for the maps: a 2 x 2 PNG, the same as TGA and as PPM, a grey
// mask, a normal map and a height map.
void writeImages(const TempDir& dir)
{
    std::vector<unsigned char> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    dir.write("tex.png", png(2, 2, 3, rgb));
    stbi_write_tga(dir.file("tex.tga").c_str(), 2, 2, 3, rgb.data());
    dir.write("tex.ppm", "P6\n2 2\n255\n" + std::string(rgb.begin(), rgb.end()));
    // Grey values in steps of 85, so that the alpha expected for pixel i is simply 85 * i.
    dir.write("mask.png", png(2, 2, 1, {0, 85, 170, 255}));
    // The same four pixels as the mask in another shape. A writer that compared the number of
    // pixels instead of width and height would accept it.
    dir.write("wide.png", png(4, 1, 1, {0, 85, 170, 255}));
    dir.write("normal.png",
              png(2, 2, 3, {128, 128, 255, 128, 128, 255, 200, 128, 230, 128, 60, 240}));
    dir.write("height.png", png(2, 2, 3, {10, 10, 10, 200, 200, 200, 90, 90, 90, 0, 0, 0}));
    // The first bytes of a JPEG with no picture behind them: a test using it can pass only if the
    // writer recognises the format and copies the bytes as they are.
    dir.write("dot.jpg", "\xff\xd8\xff\xe0 not decoded, only embedded");
}

struct Written {
    Asset asset;
    json material;
    std::vector<std::string> warnings;
};

// A square textured over its corners with the material of the MTL lines.
Written writeMaterial(const TempDir& dir, const std::string& lines, const char* name = "m.glb")
{
    // Each call replaces m.mtl and m.obj in the directory. The lines follow "newmtl look" and so
    // belong to it, unless they open a further material themselves.
    dir.write("m.mtl", "newmtl look\n" + lines);
    ModelPtr model = readReal(dir.write("m.obj", "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\n"
                                                 "vt 0 0\nvt 1 0\nvt 1 1\nusemtl look\n"
                                                 "f 1/1 2/2 3/3\n"));
    Written w;
    w.warnings = write(model.get(), dir.file(name));
    w.asset = readAsset(dir.file(name));
    // The first material written is the one under test, "look".
    w.material = w.asset.gltf["materials"][0];
    return w;
}

// The sRGB curve: a straight part near black, a power above it. 0.5 gives about 0.214. The power
// is computed in double and rounded to float at the end.
float srgbToLinear(float c)
{
    return c <= 0.04045f ? c / 12.92f : float(std::pow((c + 0.055) / 1.055, 2.4));
}

// Numbers compared as the floats they were written from.
bool sameFloats(const json& a, const json& b)
{
    // The JSON text may hold a short decimal that parses to another double than the float it
    // stands for: 0.3 and 0.3f differ as doubles but agree once both are floats. Whole numbers in
    // the expected values match floating ones in the same way.
    if (a.is_number() && b.is_number())
        return float(a) == float(b);
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!sameFloats(a[i], b[i]))
                return false;
        return true;
    }
    // Strings, booleans, objects and values of different kinds are compared exactly.
    return a == b;
}

TEST(WriteGLTF, MaterialFactorsByRule)
{
    TempDir dir;
    float grey = srgbToLinear(0.5f);
    struct Case {
        const char* lines;
        const char* pointer; // into the material
        // null means that the member must be absent, which is how values left at glTF's default
        // are tested.
        json value;
    } const cases[] = {
        {"Kd 1 0 0\n", "/pbrMetallicRoughness/baseColorFactor", {1, 0, 0, 1}},
        {"Kd 0.5 0.5 0.5\n", "/pbrMetallicRoughness/baseColorFactor", {grey, grey, grey, 1}},
        {"Kd 1 1 1\nd 0.5\n", "/pbrMetallicRoughness/baseColorFactor", {1, 1, 1, 0.5}},
        {"Kd 1 1 1\nd 0.5\n", "/alphaMode", "BLEND"},
        {"Kd 1 1 1\nTr 0.25\n", "/pbrMetallicRoughness/baseColorFactor", {1, 1, 1, 0.75}},
        {"Kd 1 1 1\n", "/alphaMode", nullptr},
        {"Ks 0 0 0\nNs 900\n", "/pbrMetallicRoughness/roughnessFactor", 1},
        {"Ks 1 1 1\nNs 1000\n", "/pbrMetallicRoughness/roughnessFactor",
         float(std::sqrt(std::sqrt(2.0 / 1002)))},
        {"Ks 1 1 1\nNs 0\n", "/pbrMetallicRoughness/roughnessFactor", 1},
        {"Ks 1 1 1\nNs 1000\nillum 1\n", "/pbrMetallicRoughness/roughnessFactor", 1},
        {"Ks 1 1 1\nNs 1000\n", "/pbrMetallicRoughness/metallicFactor", 0},
        {"Pr 0.3\nPm 0.7\n", "/pbrMetallicRoughness/roughnessFactor", 0.3f},
        {"Pr 0.3\nPm 0.7\n", "/pbrMetallicRoughness/metallicFactor", 0.7f},
        {"Ke 1 0.5 0\n", "/emissiveFactor", {1, srgbToLinear(0.5f), 0}},
        {"Ke 0 0 0\n", "/emissiveFactor", nullptr},
        {"illum 0\n", "/extensions/KHR_materials_unlit", json::object()},
        {"Kd 1 1 1\n", "/doubleSided", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        Written w = writeMaterial(dir, c.lines);
        json::json_pointer pointer(c.pointer);
        if (c.value.is_null()) {
            EXPECT_FALSE(w.material.contains(pointer));
        } else {
            // Has to stop the test when the member is missing, because the [] below works on a
            // JSON value that is not const and would add it as null.
            ASSERT_TRUE(w.material.contains(pointer));
            EXPECT_TRUE(sameFloats(w.material[pointer], c.value)) << w.material[pointer];
        }
        // The message is put together only when the check fails, so warnings[0] is not touched
        // while the list is empty.
        EXPECT_TRUE(w.warnings.empty()) << w.warnings[0];
    }
    Written unlit = writeMaterial(dir, "illum 0\n");
    EXPECT_EQ(unlit.asset.gltf["extensionsUsed"], json::parse("[\"KHR_materials_unlit\"]"));

    // Without materials, every triangle takes the reader's "default".
    ModelPtr model = readReal(dir.write("plain.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\n"));
    write(model.get(), dir.file("plain.glb"));
    Asset a = readAsset(dir.file("plain.glb"));
    // The reader's default material has a diffuse colour of 0.8, about 0.604 in linear terms.
    float light = srgbToLinear(0.8f);
    EXPECT_EQ(a.gltf["materials"][0]["name"], "default");
    EXPECT_TRUE(sameFloats(a.gltf["materials"][0]["pbrMetallicRoughness"]["baseColorFactor"],
                           json({light, light, light, 1})));
    EXPECT_EQ(a.gltf["meshes"][0]["primitives"][0]["material"], 0);
}

TEST(WriteGLTF, TextureMaps)
{
    TempDir dir;
    writeImages(dir);
    // The four pixels of tex.png as RGBA, opaque because the sources have three channels. No two
    // of them are equal, so swapped channels or a flipped row in a conversion would show.
    const std::vector<unsigned char> texture = {255, 0, 0,   255, 0,   255, 0,   255,
                                                0,   0, 255, 255, 255, 255, 255, 255};

    // PNG and JPEG as they are; TGA and PPM made PNG, with the same pixels.
    for (const char* file : {"tex.png", "tex.tga", "tex.ppm"}) {
        SCOPED_TRACE(file);
        Written w = writeMaterial(dir, std::string("map_Kd ") + file + "\n");
        ASSERT_TRUE(w.material["pbrMetallicRoughness"].contains("baseColorTexture"));
        const json& image = w.asset.gltf["images"][0];
        EXPECT_EQ(image["mimeType"], "image/png");
        int width, height;
        EXPECT_EQ(imagePixels(w.asset, image, &width, &height, dir.path()), texture);
        EXPECT_TRUE(w.warnings.empty());
    }
    Written jpeg = writeMaterial(dir, "map_Kd dot.jpg\n");
    EXPECT_EQ(jpeg.asset.gltf["images"][0]["mimeType"], "image/jpeg");

    // Beside a .gltf, under the output's name.
    Written beside = writeMaterial(dir, "map_Kd tex.tga\n", "m.gltf");
    // The name is that of the output without its extension, an underscore and the image's own
    // name, with .png in place of .tga.
    EXPECT_EQ(beside.asset.gltf["images"][0]["uri"], "m_tex.png");
    // A PNG file has these letters in its second to fourth bytes, so the image was really
    // converted and not just renamed.
    EXPECT_EQ(readText(dir.file("m_tex.png")).substr(1, 3), "PNG");

    // -s and -o through KHR_texture_transform, the offset moved for v' = 1 - v;
    // -clamp on through the sampler.
    Written moved = writeMaterial(dir, "map_Kd -s 2 3 1 -o 0.5 0.25 0 -clamp on tex.png\n");
    const json& info = moved.material["pbrMetallicRoughness"]["baseColorTexture"];
    EXPECT_EQ(info["extensions"]["KHR_texture_transform"]["scale"], json({2, 3}));
    // The OBJ coordinate is 3v + 0.25. With v = 1 - v' and the result flipped again, 1 - (3(1 -
    // v') + 0.25) = 3v' - 2.25, so the offset is 1 - 3 - 0.25. u is not flipped and keeps its 0.5.
    EXPECT_EQ(info["extensions"]["KHR_texture_transform"]["offset"], json({0.5, -2.25}));
    EXPECT_EQ(moved.asset.gltf["extensionsUsed"], json::parse("[\"KHR_texture_transform\"]"));
    EXPECT_EQ(moved.asset.gltf["samplers"][0]["wrapS"], 33071);

    // map_d becomes the base colour's alpha, and the material blends.
    Written masked = writeMaterial(dir, "map_Kd tex.png\nmap_d mask.png\n");
    EXPECT_EQ(masked.material["alphaMode"], "BLEND");
    int width, height;
    // Colour and mask must arrive as one image, since glTF reads alpha from the base colour
    // texture. Replacing every fourth value of the plain texture gives what is expected.
    auto pixels = imagePixels(masked.asset, masked.asset.gltf["images"][0], &width, &height, "");
    std::vector<unsigned char> alpha = texture;
    for (int i = 0; i < 4; ++i)
        alpha[4 * size_t(i) + 3] = static_cast<unsigned char>(85 * i);
    EXPECT_EQ(pixels, alpha);
    // With no map_Kd to join, the mask becomes the alpha of a white image, which leaves the base
    // colour factor as it is.
    Written onlyMask = writeMaterial(dir, "map_d mask.png\n");
    pixels = imagePixels(onlyMask.asset, onlyMask.asset.gltf["images"][0], &width, &height, "");
    EXPECT_EQ(pixels, (std::vector<unsigned char>{255, 255, 255, 0, 255, 255, 255, 85, 255, 255,
                                                  255, 170, 255, 255, 255, 255}));
    // Both images have four pixels, but one is 2 x 2 and the other 4 x 1.
    Written misfit = writeMaterial(dir, "map_Kd tex.png\nmap_d wide.png\n");
    ASSERT_EQ(misfit.warnings.size(), 1u);
    EXPECT_EQ(misfit.warnings[0],
              "map_d of another size than map_Kd: left out; left out of 1 material, the first "
              "\"look\"");

    // Normal textures: norm, and a bump map only when its image is a normal map.
    Written norm = writeMaterial(dir, "norm -bm 0.5 height.png\n");
    EXPECT_EQ(norm.material["normalTexture"]["scale"], 0.5);
    Written bump = writeMaterial(dir, "bump normal.png\n");
    EXPECT_TRUE(bump.material.contains("normalTexture"));
    EXPECT_TRUE(bump.warnings.empty());
    Written heights = writeMaterial(dir, "bump height.png\n");
    EXPECT_FALSE(heights.material.contains("normalTexture"));
    ASSERT_EQ(heights.warnings.size(), 1u);
    // Compares just the first 31 characters, the part up to and including the colon.
    EXPECT_EQ(heights.warnings[0].substr(0, 31), "bump maps that are height maps:");

    Written glow = writeMaterial(dir, "map_Ke tex.png\n");
    // glTF multiplies the emissive texture by this factor, which is black by default, so a map
    // without Ke needs the factor set to 1 or it would not show.
    EXPECT_EQ(glow.material["emissiveFactor"], json({1, 1, 1}));
    EXPECT_TRUE(glow.material.contains("emissiveTexture"));
}

TEST(WriteGLTF, WarningsForWhatIsLeftOut)
{
    TempDir dir;
    writeImages(dir);
    // The lines hold two materials: "look", used by the triangle, and "steel" after it. Ka is
    // dropped without a warning, and the missing map_Kd must not stop the file from being written.
    Written w = writeMaterial(dir, "Ka 1 1 1\nTf 0.5 0.5 0.5\nmap_Ks tex.png\nmap_Kd missing.png\n"
                                   "map_Ke -blendu on -t 1 1 1 tex.png\n"
                                   "newmtl steel\nmap_Ks tex.png\nmap_Kd -t 1 1 1 tex.png\n");
    // The second material is used by no triangle: only the first counts.
    std::vector<std::string> expected = {
        "can't read image \"" + dir.file("missing.png") +
            "\": No such file or directory; its maps are left out",
        "Tf (transmission filter): glTF has no counterpart; left out of 1 material, the first "
        "\"look\"",
        "map_Ks (specular colour map): glTF has no counterpart; left out of 1 material, the first "
        "\"look\"",
        "map options -t, -mm, -boost, -texres, -cc, -imfchan, -blendu off and -blendv off: glTF "
        "has no counterpart; left out of 1 material, the first \"look\"",
    };
    // The order counts as well: the unreadable image comes first, then one line for each kind of
    // thing left out.
    EXPECT_EQ(w.warnings, expected);
    EXPECT_FALSE(w.material["pbrMetallicRoughness"].contains("baseColorTexture"));
    EXPECT_EQ(w.asset.gltf["images"].size(), 1u); // map_Ke's

    // Maps on a model without texture coordinates are left out too.
    dir.write("m.mtl", "newmtl look\nmap_Kd tex.png\n");
    // The same material as a texture would need, but the face names positions alone.
    ModelPtr model = readReal(dir.write("flat.obj", "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\n"
                                                    "usemtl look\nf 1 2 3\n"));
    auto warnings = write(model.get(), dir.file("flat.glb"));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "texture maps: the model has no texture coordinates; left out; left out "
                           "of 1 material, the first \"look\"");
}

// ---- Failures ---------------------------------------------------------------

TEST(WriteGLTF, FailuresLeaveOlderFilesAndReportWhy)
{
    TempDir dir;
    ModelPtr model = readReal(dir.write("t.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\n"));
    std::string old = dir.write("t.glb", "old");
    // Position 4 of a model with 3. The error must come before the output is opened, which the
    // unchanged "old" below proves. The message counts triangles from 1, so element 0 is triangle
    // 1.
    model->triangles[0].vertexidx[2] = 4;
    char error[256] = "";
    EXPECT_EQ(tarnWriteGLTF(model.get(), old.c_str(), nullptr, error, sizeof error), 0);
    EXPECT_STREQ(error, "triangle 1 names position 4, the model has 3");
    EXPECT_EQ(readText(old), "old");

    // Puts the model right again, so that the path is the only reason left to fail.
    model->triangles[0].vertexidx[2] = 3;
    std::string nowhere = dir.file("no/such/t.gltf");
    EXPECT_EQ(tarnWriteGLTF(model.get(), nowhere.c_str(), nullptr, error, sizeof error), 0);
    // The message names t.bin although t.gltf was asked for: the buffer's file is opened first.
    EXPECT_EQ(std::string(error), "can't open \"" + dir.file("no/such/t.bin") +
                                      "\" to write: No such file or directory");
    // The message is cut to the room given.
    EXPECT_EQ(tarnWriteGLTF(model.get(), nowhere.c_str(), nullptr, error, 6), 0);
    // Room for 6 holds five characters and the terminating zero.
    EXPECT_STREQ(error, "can't");
}

// A model with neither triangles nor materials is still a valid asset: a
// scene without nodes and no buffer.
TEST(WriteGLTF, EmptyModel)
{
    TempDir dir;
    ModelPtr model = readReal(dir.write("e.obj", ""));
    for (const char* name : {"e.glb", "e.gltf"}) {
        write(model.get(), dir.file(name));
        Asset a = readAsset(dir.file(name));
        // One scene with no "nodes" member, since glTF does not allow an empty array there.
        EXPECT_EQ(a.gltf["scenes"], json::parse("[{}]"));
        EXPECT_FALSE(a.gltf.contains("buffers"));
        EXPECT_TRUE(a.buffer.empty());
    }
    // access gives 0 for a file that exists, so this asks that e.gltf was written without an empty
    // e.bin beside it.
    EXPECT_NE(access(dir.file("e.bin").c_str(), F_OK), 0);
}

} // namespace

// Polylines become LINES (a segment per pair of corners) and points POINTS,
// one primitive of each per material in the group's mesh, after its
// triangles: the lines' primitives, then the points'.
TEST(WriteGLTF, PolylinesAsLinesAndPointsAsPoints)
{
    TempDir dir;
    dir.write("c.mtl", "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n");
    ModelPtr model = readReal(dir.write("w.obj", "mtllib c.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\n"
                                                 "g wire\nusemtl red\nf 1 2 3\nl 1 2 3\n"
                                                 "p 3\nusemtl blue\nl 3 1\np 1 2\ng dots\np 2\n"));
    ASSERT_TRUE(model);
    write(model.get(), dir.file("w.gltf"));
    Asset a = readAsset(dir.file("w.gltf"));
    const json& meshes = a.gltf["meshes"];
    ASSERT_EQ(meshes.size(), 2u);
    // Follows the indices to positions, so the result doesn't depend on how the vertices are
    // numbered. The order is kept, because for lines it decides which points are joined.
    auto positionsOf = [&](const json& primitive) {
        auto positions = elements(a, primitive["attributes"]["POSITION"]);
        std::vector<std::vector<float>> corners;
        for (const auto& index : elements(a, primitive["indices"]))
            corners.push_back(positions.at(size_t(index[0])));
        return corners;
    };
    const json& wire = meshes[0]["primitives"];
    ASSERT_EQ(wire.size(), 5u);
    std::vector<std::pair<int, std::string>> kinds;
    for (const json& p : wire)
        kinds.emplace_back(p.value("mode", 4),
                           a.gltf["materials"][int(p["material"])]["name"].get<std::string>());
    EXPECT_EQ(kinds, (std::vector<std::pair<int, std::string>>{
                         {4, "red"}, {1, "red"}, {1, "blue"}, {0, "red"}, {0, "blue"}}));
    using Points = std::vector<std::vector<float>>;
    // "l 1 2 3" becomes the segments 1-2 and 2-3, so the middle point appears twice.
    EXPECT_EQ(positionsOf(wire[1]), (Points{{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}}));
    EXPECT_EQ(positionsOf(wire[2]), (Points{{1, 1, 0}, {0, 0, 0}}));
    EXPECT_EQ(positionsOf(wire[3]), (Points{{1, 1, 0}}));
    // "p 1 2" is one line of the OBJ but two points in a single primitive.
    EXPECT_EQ(positionsOf(wire[4]), (Points{{0, 0, 0}, {1, 0, 0}}));
    EXPECT_FALSE(wire[1]["attributes"].contains("NORMAL"));
    ASSERT_EQ(meshes[1]["primitives"].size(), 1u);
    EXPECT_EQ(positionsOf(meshes[1]["primitives"][0]), (Points{{1, 0, 0}}));
    // Read without a default: mode 0 has to be written, since a primitive without it would be
    // taken as triangles.
    EXPECT_EQ(meshes[1]["primitives"][0]["mode"], 0);
}
