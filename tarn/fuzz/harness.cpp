// harness.cpp: the scratch directory, input layout and model checks of the fuzz targets.
#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <unordered_set>

namespace fuzz {

const char* const libraryMarker = "\n-- m.mtl --\n";
const char* const libraryName = "m.mtl";

Input splitInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t at = text.find(libraryMarker);
    if (at == std::string::npos)
        return Input{text, std::string(), false};
    return Input{text.substr(0, at), text.substr(at + strlen(libraryMarker)), true};
}

static void removeScratch();

const std::string& scratchDir()
{
    static std::string path;
    if (path.empty()) {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarn-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            perror("mkdtemp");
            abort();
        }
        path = pattern;
        atexit(removeScratch);
    }
    return path;
}

static void removeScratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(scratchDir(), ignored);
}

void clearScratch()
{
    for (const auto& entry : std::filesystem::directory_iterator(scratchDir()))
        std::filesystem::remove_all(entry.path());
}

std::string writeScratch(const std::string& name, const std::string& text)
{
    std::string path = scratchDir() + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(text.data(), std::streamsize(text.size()));
    out.close();
    require(bool(out), "could not write a scratch file");
    return path;
}

bool escapesScratch(const std::string& text)
{
    return text.find("../") != std::string::npos;
}

void silenceStdout()
{
    fflush(stdout);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 1);
        close(null);
    }
}

// Prints on the sanitizers' report stream, which stays open when libFuzzer
// closes the target's standard error (-close_fd_mask).
extern "C" void __sanitizer_report_error_summary(const char* summary) __attribute__((weak));

void require(bool condition, const char* message)
{
    if (!condition) {
        std::string line = std::string("fuzz check failed: ") + message;
        if (__sanitizer_report_error_summary)
            __sanitizer_report_error_summary(line.c_str());
        else
            fprintf(stderr, "%s\n", line.c_str());
        abort();
    }
}

static void checkIndex(unsigned int index, unsigned int count, const char* message)
{
    require(index >= 1 && index <= count, message);
}

void checkModel(const TarnModel* model, bool read)
{
    require(model->path != nullptr, "model without a path");
    require(model->vertices != nullptr, "model without a vertex array");
    require(model->normalcount == 0 || model->normals != nullptr, "normals missing");
    require(model->texcoordcount == 0 || model->texcoords != nullptr, "texcoords missing");
    require(model->facetnormcount == 0 || model->facetnorms != nullptr, "facetnorms missing");
    if (read) {
        require((model->normals != nullptr) == (model->normalcount != 0),
                "normals and normalcount");
        require((model->texcoords != nullptr) == (model->texcoordcount != 0),
                "texcoords and texcoordcount");
        require(model->facetnorms == nullptr && model->facetnormcount == 0,
                "facet normals after reading");
    }
    require(model->trianglecount == 0 || model->triangles != nullptr, "triangles missing");
    // The spare entries read as zeros.
    for (int k = 0; k < 3; ++k) {
        require(model->vertices[k] == 0.0f, "spare vertex entry not cleared");
        require(!model->normals || model->normals[k] == 0.0f, "spare normal entry not cleared");
        require(!model->facetnorms || model->facetnorms[k] == 0.0f,
                "spare facet normal entry not cleared");
    }
    require(!model->texcoords || (model->texcoords[0] == 0.0f && model->texcoords[1] == 0.0f),
            "spare texture coordinate entry not cleared");

    for (unsigned int i = 0; i < model->trianglecount; ++i) {
        const TarnTriangle* t = &model->triangles[i];
        for (int k = 0; k < 3; ++k) {
            checkIndex(t->vertexidx[k], model->vertexcount, "vertex index out of range");
            if (t->normalidx[k])
                checkIndex(t->normalidx[k], model->normalcount, "normal index out of range");
            if (t->texcoordidx[k])
                checkIndex(t->texcoordidx[k], model->texcoordcount,
                           "texture coordinate index out of range");
        }
        if (t->facetnormidx)
            checkIndex(t->facetnormidx, model->facetnormcount, "facet normal index out of range");
    }

    // Every triangle belongs to exactly one group.
    unsigned int groups = 0;
    unsigned long long grouped = 0;
    unsigned char* seen = static_cast<unsigned char*>(calloc(model->trianglecount + 1, 1));
    std::unordered_set<std::string> names;
    const TarnGroup* last = nullptr;
    for (const TarnGroup* group = model->groups; group; group = group->next) {
        ++groups;
        last = group;
        require(group->name != nullptr, "group without a name");
        require(names.insert(group->name).second, "two groups of one name");
        require(group->trianglecount == 0 || group->triangleidx != nullptr,
                "group triangles missing");
        for (unsigned int i = 0; i < group->trianglecount; ++i) {
            unsigned int index = group->triangleidx[i];
            require(index < model->trianglecount, "group names a triangle out of range");
            require(!seen[index], "a triangle in two groups");
            seen[index] = 1;
        }
        grouped += group->trianglecount;
        require(model->materialcount == 0 || group->material < model->materialcount,
                "group material out of range");
        require(model->materialcount != 0 || group->material == 0,
                "group material without materials");
    }
    free(seen);
    require(last && strcmp(last->name, "default") == 0, "the last group is not \"default\"");
    require(groups == model->groupcount, "groupcount differs from the list");
    require(grouped == model->trianglecount, "groups do not hold every triangle");

    require((model->materials != nullptr) == (model->materialcount != 0),
            "materials and materialcount");
    for (unsigned int i = 0; i < model->materialcount; ++i)
        require(model->materials[i].name != nullptr, "material without a name");
    require(model->materialcount == 0 || strcmp(model->materials[0].name, "default") == 0,
            "material 0 is not \"default\"");
}

} // namespace fuzz
