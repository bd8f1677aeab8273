// compare.cpp: reads each OBJ file of a corpus with tarn, in both of its
// modes, and with tinyobjloader, and writes and reads it back; one line of
// tab-separated results per file into RESULTS.
//
//   tarn_corpus_compare DIR RESULTS
//   tarn_corpus_compare --same FILE COPY
//
// reads the file names, relative to DIR, one per line from standard input
// (what the readers print goes to standard output and error).
// A line is: file, kind ("text" or "binary"), the strict read ("ok" or its
// message), the real-file read (counts or its message), tinyobjloader's
// counts, the round trip ("same" or the first difference), and the
// triangles of tinyobjloader's faces before it triangulates them. Counts
// are "positions/normals/texcoords/triangles".
//
// With --same, reads both files in the real-file mode and exits 0 when they
// hold the same model, else prints the first difference and exits 1.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <unistd.h>

#include <tiny_obj_loader.h>

#include "checks.h"
#include "tarn/tarn.h"

namespace {

struct Counts {
    size_t positions = 0, normals = 0, texcoords = 0, triangles = 0;
};

std::string text(const Counts& c)
{
    return std::to_string(c.positions) + "/" + std::to_string(c.normals) + "/" +
           std::to_string(c.texcoords) + "/" + std::to_string(c.triangles);
}

// Tabs and newlines in messages would break the line.
std::string oneField(std::string s)
{
    for (char& c : s)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return s;
}

// A file with a NUL byte is no OBJ text as tarn reads it: a compiled object
// (which shares the ending) or UTF-16.
bool isText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.find('\0') == std::string::npos;
}

// tinyobjloader's counts, with the triangles it makes of the faces; and
// the triangles of its faces as they stand, k - 2 for a face of k corners.
std::string readTiny(const std::string& path, std::string* fan)
{
    tinyobj::ObjReaderConfig config;
    config.triangulate = true;
    config.vertex_color = false;
    tinyobj::ObjReader reader;
    if (!reader.ParseFromFile(path, config))
        return "failed: " + oneField(reader.Error());
    Counts c;
    const tinyobj::attrib_t& attrib = reader.GetAttrib();
    c.positions = attrib.vertices.size() / 3;
    c.normals = attrib.normals.size() / 3;
    c.texcoords = attrib.texcoords.size() / 2;
    for (const tinyobj::shape_t& shape : reader.GetShapes())
        c.triangles += shape.mesh.num_face_vertices.size();

    config.triangulate = false;
    tinyobj::ObjReader faces;
    size_t triangles = 0;
    if (faces.ParseFromFile(path, config))
        for (const tinyobj::shape_t& shape : faces.GetShapes())
            for (unsigned int corners : shape.mesh.num_face_vertices)
                triangles += corners > 2 ? corners - 2 : 0;
    *fan = std::to_string(triangles);
    return text(c);
}

void ignoreWarning(void*, const char*) {}

TarnModel* readTarn(const std::string& path, bool strict, std::string* message)
{
    TarnReadOptions options = tarnDefaultReadOptions();
    options.strict = strict;
    options.warning = ignoreWarning;
    char error[1024] = "";
    TarnModel* model = tarnReadOBJWithOptions(path.c_str(), &options, error, sizeof error);
    if (!model)
        *message = oneField(error);
    return model;
}

// Everything the model holds, written with shortest floats in triangle
// order, then read back in the real-file mode.
std::string roundTrip(TarnModel* model, const std::string& dir)
{
    std::string difference = fuzz::exactCopyDifference(model, dir);
    unlink((dir + "/copy.obj").c_str());
    unlink((dir + "/copy.mtl").c_str());
    return difference.empty() ? "same" : oneField(difference);
}

// Where a map's file is found, as a path without links, or "" when it is
// not there.
std::string mapFile(const TarnModel* model, const TarnMaterial* material, const TarnTextureMap* map)
{
    char* path = tarnTextureMapPath(model, material, map);
    char* real = path ? realpath(path, nullptr) : nullptr;
    std::string found = real ? real : "";
    free(real);
    free(path);
    return found;
}

// tarn convert writes a map's path from the copy's folder: the copy keeps
// a map that leads to the same image, whatever its path says.
void takeMapsThatLeadAlike(const TarnModel* model, TarnModel* copy)
{
    unsigned int count;
    const TarnMapField* maps = tarnMapFields(&count);
    for (unsigned int i = 0; i < model->materialcount && i < copy->materialcount; ++i)
        for (unsigned int k = 0; k < count; ++k) {
            const TarnTextureMap* map = tarnMaterialMap(&model->materials[i], &maps[k]);
            TarnTextureMap* copied = tarnMaterialMap(&copy->materials[i], &maps[k]);
            if (!map || !copied || !map->file || !copied->file ||
                strcmp(map->file, copied->file) == 0)
                continue;
            std::string found = mapFile(model, &model->materials[i], map);
            if (!found.empty() && found == mapFile(copy, &copy->materials[i], copied)) {
                free(copied->file);
                copied->file = strdup(map->file);
            }
        }
}

} // namespace

int same(const char* file, const char* copy)
{
    std::string message;
    TarnModel* a = readTarn(file, false, &message);
    if (!a) {
        printf("%s: %s\n", file, message.c_str());
        return 1;
    }
    TarnModel* b = readTarn(copy, false, &message);
    if (!b) {
        printf("%s: %s\n", copy, message.c_str());
        tarnFreeModel(a);
        return 1;
    }
    takeMapsThatLeadAlike(a, b);
    std::string difference = fuzz::modelDifference(a, b);
    if (!difference.empty())
        printf("%s: the copy differs: %s\n", file, difference.c_str());
    tarnFreeModel(a);
    tarnFreeModel(b);
    return difference.empty() ? 0 : 1;
}

int main(int argc, char** argv)
{
    if (argc == 4 && strcmp(argv[1], "--same") == 0)
        return same(argv[2], argv[3]);
    if (argc != 3) {
        fprintf(stderr, "usage: tarn_corpus_compare DIR RESULTS < FILES\n"
                        "       tarn_corpus_compare --same FILE COPY\n");
        return 2;
    }
    std::string root = argv[1];
    FILE* results = fopen(argv[2], "w");
    if (!results) {
        perror(argv[2]);
        return 1;
    }
    char scratch[] = "/tmp/tarn-corpus-XXXXXX";
    if (!mkdtemp(scratch)) {
        perror("tarn_corpus_compare: temporary directory");
        return 1;
    }
    std::string name;
    while (std::getline(std::cin, name)) {
        std::string path = root + "/" + name;
        std::string line = name + "\t" + (isText(path) ? "text" : "binary");

        std::string message;
        TarnModel* strict = readTarn(path, true, &message);
        line += "\t" + (strict ? std::string("ok") : message);
        if (strict)
            tarnFreeModel(strict);

        TarnModel* real = readTarn(path, false, &message);
        std::string trip = "-";
        if (real) {
            Counts c;
            c.positions = real->vertexcount;
            c.normals = real->normalcount;
            c.texcoords = real->texcoordcount;
            c.triangles = real->trianglecount;
            line += "\t" + text(c);
            const char* fault = fuzz::modelFault(real, true);
            trip = fault ? std::string("broken model: ") + fault : roundTrip(real, scratch);
            tarnFreeModel(real);
        } else {
            line += "\tfailed: " + message;
        }
        std::string fan;
        std::string tiny = readTiny(path, &fan);
        line += "\t" + tiny + "\t" + trip + "\t" + fan;
        fprintf(results, "%s\n", line.c_str());
        fflush(results);
    }
    rmdir(scratch);
    return fclose(results) == 0 ? 0 : 1;
}
