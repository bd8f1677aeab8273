// readreal.cpp: the reading options and the real-file reading of OBJ files.
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "internal.h"

TarnReadOptions tarnDefaultReadOptions(void)
{
    TarnReadOptions options;
    memset(&options, 0, sizeof options);
    return options;
}

TarnModel* tarnReadOBJWithOptions(const char* path, const TarnReadOptions* options, char* error,
                                  size_t errorsize)
{
    (void)options;
    return tarnTryReadOBJ(path, error, errorsize);
}

char* tarnTextureMapPath(const TarnModel* model, const TarnMaterial* material,
                         const TarnTextureMap* map)
{
    assert(model);
    assert(material);
    assert(map);
    if (!map->file)
        return nullptr;
    char* objdir = tarnDirPrefix(model->path);
    char* libdir = tarnDirPrefix(material->library ? material->library : "");
    size_t a = strlen(objdir), b = strlen(libdir), c = strlen(map->file);
    char* path = static_cast<char*>(malloc(a + b + c + 1));
    memcpy(path, objdir, a);
    memcpy(path + a, libdir, b);
    memcpy(path + a + b, map->file, c + 1);
    for (char* p = path + a + b; *p; ++p)
        if (*p == '\\')
            *p = '/';
    free(objdir);
    free(libdir);
    return path;
}
