// writeobj.cpp: writing models as OBJ files and their material tables as MTL libraries.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <strings.h>
#include <unordered_set>
#include <vector>

#include "common/groups.h"
#include "internal.h"
#include "output.h"
#include "require.h"
#include "scanner.h"

using namespace tarn;

namespace {

#ifndef TARN_VERSION_TEXT
#error "TARN_VERSION_TEXT, the project's version, must be defined by the build"
#endif

// Lines 5 to 7 of both headers: the writer, its version and its home. They
// claim no licence: the model's own comments may hold one.
const char ABOUT[] = "#  tarn, a library for Wavefront OBJ/MTL models\n"
                     "#  version " TARN_VERSION_TEXT "\n"
                     "#  Source: the tarn repository, home of the Quon scene\n";

const char* lastComponent(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Whether the model's own library name may name the file written beside
// objname: an MTL name that is neither hidden nor the OBJ file itself, and
// that the reader takes back whole (no blank in it).
bool isPlainLibraryName(const char* name, const char* objname)
{
    size_t length = strlen(name);
    if (length < 5 || name[0] == '.' || strcasecmp(name + length - 4, ".mtl") != 0 ||
        strcasecmp(name, objname) == 0)
        return false;
    for (const char* c = name; *c; ++c)
        if (isSpace(*c))
            return false;
    return true;
}

// The name of the library written beside objpath for the model's mtllib:
// its last path component, so that a name read from a file never chooses a
// directory, when that is a plain library name; otherwise the OBJ file's
// name with the ending .mtl, leading dots dropped and blanks made "_", so
// that no file a model names but the library's own is replaced. Null when
// memory ran out.
char* libraryName(const char* objpath, const char* mtllib)
{
    const char* objname = lastComponent(objpath);
    const char* own = lastComponent(mtllib);
    if (isPlainLibraryName(own, objname))
        return strdup(own);

    const char* stem = objname;
    const char* dot = strrchr(objname, '.');
    size_t length = dot && dot != objname ? size_t(dot - objname) : strlen(objname);
    while (length && *stem == '.') {
        ++stem;
        --length;
    }
    char* name = static_cast<char*>(malloc(length + sizeof "model.mtl.mtl"));
    if (!name)
        return nullptr;
    if (length) {
        for (size_t i = 0; i < length; ++i)
            name[i] = isSpace(stem[i]) ? '_' : stem[i];
    } else {
        strcpy(name, "model");
        length = 5;
    }
    strcpy(name + length, ".mtl");
    if (strcasecmp(name, objname) == 0)
        strcat(name, ".mtl");
    return name;
}

// "# <count> <what>\n"
void putCountLine(Output* out, unsigned int count, const char* what)
{
    putLiteral(out, "# ");
    putIndex(out, count);
    putChar(out, ' ');
    put(out, what);
    putChar(out, '\n');
}

// One call of a writer: how it writes numbers, and how it reports. The
// entry points that end the process keep their own messages and print their
// warnings on standard output; tarnWriteOBJWithOptions hands its failure to
// the caller and its warnings to standard error.
struct Writing {
    bool shortest;
    bool exact;
    bool exiting;
    TarnWarningFunction warning;
    void* warninguser;
    char* message; // the failure, heap, without a newline; null while none
};

void fail(Writing* w, const char* format, ...) __attribute__((format(printf, 2, 3)));

void fail(Writing* w, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    free(w->message);
    w->message = length < 0 ? nullptr : static_cast<char*>(malloc(size_t(length) + 1));
    if (w->message)
        vsnprintf(w->message, size_t(length) + 1, format, again);
    va_end(again);
}

// The failure's message, also when memory ran out for it.
const char* failureText(const Writing* w)
{
    return w->message ? w->message : "memory ran out";
}

const size_t WARNING_PREFIX_LENGTH = sizeof "tarnWriteOBJ() warning: " - 1;

// Takes the warning as tarnWriteOBJ prints it; the other entry point gives
// its sentence alone.
void warn(const Writing* w, const char* line)
{
    if (w->exiting) {
        fputs(line, stdout);
        return;
    }
    // The sentence without its full stop and newline.
    char text[256];
    snprintf(text, sizeof text, "%.*s", int(strlen(line) - WARNING_PREFIX_LENGTH - 2),
             line + WARNING_PREFIX_LENGTH);
    if (w->warning)
        w->warning(w->warninguser, text);
    else
        fprintf(stderr, "%s\n", text);
}

void failOpening(Writing* w, const char* function, const char* path, int error)
{
    bool obj = strcmp(function, "tarnWriteOBJ") == 0;
    if (error == REPLACE_REFUSED && !w->exiting)
        fail(w,
             "can't open \"%s\" to write: it is a symbolic link in a directory that others "
             "may write",
             path);
    else if (error == REPLACE_REFUSED && obj)
        fail(w,
             "tarnWriteOBJ() failed: can't open file \"%s\" to write: it is a symbolic link "
             "in a directory that others may write.",
             path);
    else if (error == REPLACE_REFUSED)
        fail(w,
             "tarnWriteMTL() failed: can't open file \"%s\": it is a symbolic link in a "
             "directory that others may write.",
             path);
    else if (!w->exiting)
        fail(w, "can't open \"%s\" to write: %s", path, strerror(error));
    else if (error == ENOMEM)
        fail(w, "%s() failed: can't write file \"%s\": %s.", function, path, strerror(error));
    else if (obj)
        fail(w, "tarnWriteOBJ() failed: can't open file \"%s\" to write.", path);
    else
        fail(w, "tarnWriteMTL() failed: can't open file \"%s\".", path);
}

// Records the failure of a write, removes what was written and releases
// the output.
void failWriting(Writing* w, const char* function, Output* out)
{
    outputDiscard(out);
    if (w->exiting)
        fail(w, "%s() failed: can't write file \"%s\": %s.", function, out->path,
             strerror(out->error));
    else
        fail(w, "can't write \"%s\": %s", out->path, strerror(out->error));
    outputRelease(out);
}

[[noreturn]] void die(Writing* w)
{
    fprintf(stderr, "%s\n", failureText(w));
    free(w->message);
    exit(1);
}

// The value an "Ns" line holds for a shininess kept on OpenGL's scale of 0
// to 128: the reader divides it by 1000 in single precision and multiplies
// by 128, so the shortest form looks for a float that comes back exactly.
float fileShininess(float shininess)
{
    float wanted = shininess / 128.0f;
    float value = float(double(wanted) * 1000.0);
    for (float candidate : {value, nextafterf(value, -INFINITY), nextafterf(value, INFINITY)})
        if (candidate / 1000.0f == wanted)
            return candidate;
    return value;
}

inline void putNumber(Output* out, float value, bool shortest)
{
    reserve(out, NUMBER_ROOM);
    out->cur = formatNumber(out->cur, value, shortest);
}

// A texture map line: its keyword, the options the map was given or that
// differ from their defaults, and the file name as it stands.
void putMap(Output* lib, const char* keyword, const TarnTextureMap* map, bool shortest)
{
    if (!map->file)
        return;
    const unsigned int given = map->setoptions;
    auto numbers = [&](unsigned int bit, const char* option, const float* values, int count,
                       float start) {
        bool differs = false;
        for (int i = 0; i < count; ++i)
            differs |= values[i] != start;
        if (!(given & bit) && !differs)
            return;
        put(lib, option);
        for (int i = 0; i < count; ++i) {
            putChar(lib, ' ');
            putNumber(lib, values[i], shortest);
        }
    };
    auto toggle = [&](unsigned int bit, const char* option, int value, int start) {
        if (!(given & bit) && value == start)
            return;
        put(lib, option);
        put(lib, value ? " on" : " off");
    };
    put(lib, keyword);
    numbers(TARN_MAP_O, " -o", map->offset, 3, 0.0f);
    numbers(TARN_MAP_S, " -s", map->scale, 3, 1.0f);
    numbers(TARN_MAP_T, " -t", map->turbulence, 3, 0.0f);
    numbers(TARN_MAP_BM, " -bm", &map->bumpmultiplier, 1, 1.0f);
    numbers(TARN_MAP_BOOST, " -boost", &map->boost, 1, 0.0f);
    if ((given & TARN_MAP_MM) || map->base != 0.0f || map->gain != 1.0f) {
        putLiteral(lib, " -mm ");
        putNumber(lib, map->base, shortest);
        putChar(lib, ' ');
        putNumber(lib, map->gain, shortest);
    }
    numbers(TARN_MAP_TEXRES, " -texres", &map->resolution, 1, 0.0f);
    toggle(TARN_MAP_CLAMP, " -clamp", map->clamp, 0);
    toggle(TARN_MAP_BLENDU, " -blendu", map->blendu, 1);
    toggle(TARN_MAP_BLENDV, " -blendv", map->blendv, 1);
    toggle(TARN_MAP_CC, " -cc", map->colorcorrection, 0);
    if (map->channel) {
        putLiteral(lib, " -imfchan ");
        putChar(lib, map->channel);
    }
    if (map->type) {
        putLiteral(lib, " -type ");
        put(lib, map->type);
    }
    putChar(lib, ' ');
    put(lib, map->file);
    putChar(lib, '\n');
}

// The lines of one material after its "newmtl" line. Ka, Kd, Ks and Ns
// always stand (in the exact form only when given or changed); every other
// field only when its library gave it or its value is not the start value,
// so that a material read in the strict dialect is written as before.
void putMaterialLines(Output* lib, const TarnMaterial* m, const Writing* w)
{
    const unsigned int given = m->setfields;
    auto differs = [](const float* values, int count, float start) {
        for (int i = 0; i < count; ++i)
            if (values[i] != start)
                return true;
        return false;
    };
    auto wanted = [&](unsigned int bit, bool changed) {
        return !w->exact || (given & bit) || changed;
    };
    if (wanted(TARN_MTL_KA, differs(m->ambient, 3, 0.2f)))
        putFloatLine(lib, "Ka", 2, m->ambient, 3, w->shortest);
    if (wanted(TARN_MTL_KD, differs(m->diffuse, 3, 0.8f)))
        putFloatLine(lib, "Kd", 2, m->diffuse, 3, w->shortest);
    if (wanted(TARN_MTL_KS, differs(m->specular, 3, 0.0f)))
        putFloatLine(lib, "Ks", 2, m->specular, 3, w->shortest);
    if (wanted(TARN_MTL_NS, m->shininess != 65.0f)) {
        // Stored on OpenGL's scale of 0 to 128, written on the file's 0 to 1000.
        putLiteral(lib, "Ns ");
        reserve(lib, NUMBER_ROOM);
        if (w->shortest)
            lib->cur = formatShortest(lib->cur, fileShininess(m->shininess));
        else
            lib->cur = formatDouble(lib->cur, m->shininess / 128.0 * 1000.0);
        putChar(lib, '\n');
    }

    const struct {
        unsigned int bit;
        const char* keyword;
        const float* values;
        int count;
        float start;
    } fields[] = {
        {TARN_MTL_KE, "Ke", m->emissive, 3, 0.0f},
        {TARN_MTL_TF, "Tf", m->transmission, 3, 1.0f},
        {TARN_MTL_NI, "Ni", &m->refraction, 1, 1.0f},
        {TARN_MTL_D, "d", &m->opacity, 1, 1.0f},
        {TARN_MTL_PR, "Pr", &m->roughness, 1, 0.0f},
        {TARN_MTL_PM, "Pm", &m->metallic, 1, 0.0f},
        {TARN_MTL_PS, "Ps", &m->sheen, 1, 0.0f},
        {TARN_MTL_PC, "Pc", &m->clearcoat, 1, 0.0f},
        {TARN_MTL_PCR, "Pcr", &m->clearcoatroughness, 1, 0.0f},
        {TARN_MTL_ANISO, "aniso", &m->anisotropy, 1, 0.0f},
        {TARN_MTL_ANISOR, "anisor", &m->anisotropyrotation, 1, 0.0f},
    };
    for (const auto& field : fields)
        if ((given & field.bit) || differs(field.values, field.count, field.start))
            putFloatLine(lib, field.keyword, strlen(field.keyword), field.values, field.count,
                         w->shortest);
    if ((given & TARN_MTL_ILLUM) || m->illum != 2) {
        putLiteral(lib, "illum ");
        reserve(lib, NUMBER_ROOM);
        lib->cur = std::to_chars(lib->cur, lib->cur + NUMBER_ROOM, m->illum).ptr;
        putChar(lib, '\n');
    }

    putMap(lib, "map_Ka", &m->ambientmap, w->shortest);
    putMap(lib, "map_Kd", &m->diffusemap, w->shortest);
    putMap(lib, "map_Ks", &m->specularmap, w->shortest);
    putMap(lib, "map_Ns", &m->shininessmap, w->shortest);
    putMap(lib, "map_d", &m->opacitymap, w->shortest);
    putMap(lib, "map_Ke", &m->emissivemap, w->shortest);
    putMap(lib, "bump", &m->bumpmap, w->shortest);
    putMap(lib, "disp", &m->displacementmap, w->shortest);
    putMap(lib, "decal", &m->decalmap, w->shortest);
    putMap(lib, "refl", &m->reflectionmap, w->shortest);
    putMap(lib, "map_Pr", &m->roughnessmap, w->shortest);
    putMap(lib, "map_Pm", &m->metallicmap, w->shortest);
    putMap(lib, "map_Ps", &m->sheenmap, w->shortest);
    putMap(lib, "norm", &m->normalmap, w->shortest);
}

// Whether writing the material would give more than its name: the
// built-in material, left so, is made by the reader itself.
bool isBuiltIn(const TarnMaterial* m)
{
    static const TarnTextureMap TarnMaterial::*const maps[] = {
        &TarnMaterial::ambientmap,      &TarnMaterial::diffusemap,   &TarnMaterial::specularmap,
        &TarnMaterial::shininessmap,    &TarnMaterial::opacitymap,   &TarnMaterial::bumpmap,
        &TarnMaterial::displacementmap, &TarnMaterial::decalmap,     &TarnMaterial::reflectionmap,
        &TarnMaterial::emissivemap,     &TarnMaterial::roughnessmap, &TarnMaterial::metallicmap,
        &TarnMaterial::sheenmap,        &TarnMaterial::normalmap};
    if (strcmp(m->name, "default") != 0 || !hasStartValues(m) || m->setfields)
        return false;
    for (auto map : maps)
        if ((m->*map).file)
            return false;
    TarnMaterial start;
    setMaterialExtras(&start);
    return memcmp(m->transmission, start.transmission, sizeof start.transmission) == 0 &&
           m->refraction == start.refraction && m->opacity == start.opacity &&
           m->illum == start.illum && m->roughness == 0 && m->metallic == 0 && m->sheen == 0 &&
           m->clearcoat == 0 && m->clearcoatroughness == 0 && m->anisotropy == 0 &&
           m->anisotropyrotation == 0 && m->emissive[0] == 0 && m->emissive[1] == 0 &&
           m->emissive[2] == 0;
}

// Writes the library into lib, complete but not yet in place. Records the
// failure and returns false (with nothing left behind) when it can't. whose
// tells whether the caller gave the library's name or it goes beside a
// model.
bool writeLibrary(const TarnModel* model, const char* objpath, const char* name, ReplaceName whose,
                  Output* lib, Writing* w)
{
    size_t dir = size_t(lastComponent(objpath) - objpath), length = strlen(name);
    char* filename = static_cast<char*>(malloc(dir + length + 1));
    int error = ENOMEM;
    if (filename) {
        memcpy(filename, objpath, dir);
        memcpy(filename + dir, name, length + 1);
        error = outputOpen(lib, filename, whose);
    }
    if (error) {
        failOpening(w, "tarnWriteMTL", filename ? filename : name, error);
        free(filename);
        return false;
    }
    free(filename);

    putLiteral(lib, "#  \n"
                    "#  Wavefront MTL generated by TARN library\n"
                    "#  \n"
                    "#  TARN library\n");
    putLiteral(lib, ABOUT);
    putLiteral(lib, "#  \n\n");
    // The reader makes the built-in material itself: written, it would come
    // back as one more material. But in the exact form, for the real-file
    // reading, whose first library material "default" becomes material 0, it
    // is written when a later material has its name, which must stay where
    // it is.
    bool skipBuiltIn = model->materials && model->materialcount && isBuiltIn(&model->materials[0]);
    for (unsigned int i = 1; skipBuiltIn && w->exact && i < model->materialcount; ++i)
        if (strcmp(model->materials[i].name, "default") == 0)
            skipBuiltIn = false;
    for (unsigned int i = 0; model->materials && i < model->materialcount; ++i) {
        const TarnMaterial* material = &model->materials[i];
        if (i == 0 && skipBuiltIn)
            continue;
        putLiteral(lib, "newmtl ");
        put(lib, material->name);
        putChar(lib, '\n');
        putMaterialLines(lib, material, w);
        putChar(lib, '\n');
    }
    if (!outputFinish(lib)) {
        failWriting(w, "tarnWriteMTL", lib);
        return false;
    }
    return true;
}

inline bool allSet(const unsigned int* idx)
{
    return idx[0] && idx[1] && idx[2];
}
void putSection(Output* out, const char* keyword, const float* values, unsigned int count,
                int width, const char* what, bool shortest)
{
    putChar(out, '\n');
    putCountLine(out, count, what);
    size_t keywordLength = strlen(keyword);
    // One loop for each form, so that neither decides per number.
    if (shortest)
        for (unsigned int i = 1; i <= count; ++i)
            putFloatLine(out, keyword, keywordLength, &values[size_t(width) * i], width, true);
    else
        for (unsigned int i = 1; i <= count; ++i)
            putFloatLine(out, keyword, keywordLength, &values[size_t(width) * i], width, false);
}

// One face line. An index kind that the triangle lacks (0, as the reader
// leaves it for a face without it) is left out of its line, so that every
// written face reads back: of the whole face, or in the exact form of each
// corner.
template <bool Exact> inline void putFace(Output* out, const TarnTriangle* t, unsigned int mode)
{
    const unsigned int facet[3] = {t->facetnormidx, t->facetnormidx, t->facetnormidx};
    const unsigned int* texcoord = (mode & MODEL_TEXTURE) ? t->texcoordidx : nullptr;
    const unsigned int* normal = (mode & MODEL_SMOOTH) ? t->normalidx
                                 : (mode & MODEL_FLAT) ? facet
                                                       : nullptr;
    if (!Exact) {
        if (texcoord && !allSet(texcoord))
            texcoord = nullptr;
        if (normal && !allSet(normal))
            normal = nullptr;
    }

    reserve(out, 2 + 3 * (3 * NUMBER_ROOM + 4) + 1);
    char* p = out->cur;
    *p++ = 'f';
    for (int k = 0; k < 3; ++k) {
        *p++ = ' ';
        p = formatIndex(p, t->vertexidx[k]);
        bool texture = texcoord && (!Exact || texcoord[k]);
        if (texture) {
            *p++ = '/';
            p = formatIndex(p, texcoord[k]);
        }
        if (normal && (!Exact || normal[k])) {
            *p++ = '/';
            if (!texture)
                *p++ = '/';
            p = formatIndex(p, normal[k]);
        }
    }
    *p++ = '\n';
    out->cur = p;
}

// The positions, with their colours when the model has them.
void putPositions(Output* out, const TarnModel* model, bool shortest)
{
    if (!model->colors) {
        putSection(out, "v", model->vertices, model->vertexcount, 3, "vertices", shortest);
        return;
    }
    putChar(out, '\n');
    putCountLine(out, model->vertexcount, "vertices");
    for (unsigned int i = 1; i <= model->vertexcount; ++i) {
        float values[6];
        memcpy(values, &model->vertices[3 * size_t(i)], 3 * sizeof(float));
        memcpy(values + 3, &model->colors[3 * size_t(i)], 3 * sizeof(float));
        putFloatLine(out, "v", 1, values, 6, shortest);
    }
}

// What the reader holds while it reads faces: a "usemtl" or "s" line goes
// out only where a triangle differs from it.
struct FaceState {
    unsigned int material;
    unsigned int smoothing;
};

template <bool Exact>
void putTriangle(Output* out, const TarnModel* model, unsigned int t, const TarnGroup* group,
                 bool perTriangle, unsigned int mode, FaceState* state)
{
    if (mode & MODEL_MATERIAL) {
        unsigned int material = materialOf(model, group, t, perTriangle);
        if (material != state->material) {
            state->material = material;
            putLiteral(out, "usemtl ");
            put(out, model->materials[material].name);
            putChar(out, '\n');
        }
    }
    unsigned int smoothing = smoothingOf(model, t);
    if (smoothing != state->smoothing) {
        state->smoothing = smoothing;
        if (smoothing) {
            putLiteral(out, "s ");
            putIndex(out, smoothing);
            putChar(out, '\n');
        } else {
            putLiteral(out, "s off\n");
        }
    }
    putFace<Exact>(out, &model->triangles[t], mode);
}

void putGroupLine(Output* out, const TarnGroup* group)
{
    putLiteral(out, "g ");
    put(out, group->name);
    putChar(out, '\n');
}

// Group by group, newest first, each with its "usemtl" line.
void putGroups(Output* out, const TarnModel* model, unsigned int mode)
{
    FaceState state = {0, 0};
    for (const TarnGroup* group = model->groups; group; group = group->next) {
        putGroupLine(out, group);
        if (mode & MODEL_MATERIAL) {
            state.material = group->material;
            putLiteral(out, "usemtl ");
            put(out, model->materials[state.material].name);
            putChar(out, '\n');
        }
        bool perTriangle = trianglesCarryMaterials(model, group);
        for (unsigned int i = 0; i < group->trianglecount; ++i)
            putTriangle<false>(out, model, group->triangleidx[i], group, perTriangle, mode, &state);
        putChar(out, '\n');
    }
}

// The triangles in their order, so that reading gives them back in it. The
// reader makes groups in the order their lines come, "default" first; when
// the triangles alone would make them in another order, or some group has
// no triangles, the groups' lines come first. A group's material is its
// first triangle's.
void putTrianglesInOrder(Output* out, const TarnModel* model, unsigned int mode)
{
    std::vector<const TarnGroup*> made = groupsInFileOrder(model); // as the reader made them
    std::vector<const TarnGroup*> groupOf(model->trianglecount, nullptr);
    for (const TarnGroup* group : made)
        for (unsigned int i = 0; i < group->trianglecount; ++i)
            if (group->triangleidx[i] < model->trianglecount)
                groupOf[group->triangleidx[i]] = group;

    const TarnGroup* first = made.empty() ? nullptr : made.front();
    std::vector<const TarnGroup*> met;
    std::unordered_set<const TarnGroup*> seen;
    if (first) {
        met.push_back(first);
        seen.insert(first);
    }
    const TarnGroup* previous = first;
    for (const TarnGroup* group : groupOf) {
        if (group && group != previous && seen.insert(group).second)
            met.push_back(group);
        previous = group ? group : previous;
    }
    FaceState state = {0, 0};
    const TarnGroup* current = first;
    if (met != made) {
        // A group without triangles keeps the material in force at its line.
        for (const TarnGroup* group : made) {
            if (group == first)
                continue;
            if ((mode & MODEL_MATERIAL) && !group->trianglecount &&
                group->material != state.material && group->material < model->materialcount) {
                state.material = group->material;
                putLiteral(out, "usemtl ");
                put(out, model->materials[state.material].name);
                putChar(out, '\n');
            }
            putGroupLine(out, group);
            current = group;
        }
        putChar(out, '\n');
    }

    for (unsigned int i = 0; i < model->trianglecount; ++i) {
        const TarnGroup* group = groupOf[i];
        if (!group)
            continue;
        if (group != current) {
            putGroupLine(out, group);
            current = group;
        }
        putTriangle<true>(out, model, i, group, trianglesCarryMaterials(model, group), mode,
                          &state);
    }
}

unsigned int reconcileMode(const TarnModel* model, unsigned int mode, const Writing* w)
{
    TarnModeWarnings warnings;
    mode = tarnServableMode(model, mode, TARN_FOR_WRITING, &warnings);
    for (unsigned int i = 0; i < warnings.count; ++i)
        warn(w, warnings.lines[i]);
    return mode;
}

// Writes the OBJ file and its library; false, with the failure recorded
// and older files untouched, when it can't.
bool writeModel(TarnModel* model, const char* objpath, unsigned int mode, Writing* w)
{
    mode = reconcileMode(model, mode, w);

    Output obj;
    int error = outputOpen(&obj, objpath);
    if (error) {
        failOpening(w, "tarnWriteOBJ", objpath, error);
        return false;
    }
    putLiteral(&obj, "#  \n"
                     "#  Wavefront OBJ generated by TARN library\n"
                     "#  \n"
                     "#  TARN library\n");
    putLiteral(&obj, ABOUT);
    putLiteral(&obj, "#  \n");

    Output lib;
    bool withLibrary = (mode & MODEL_MATERIAL) && model->mtllib;
    if (withLibrary && obj.file.way == REPLACE_DIRECT) {
        // Beside a device or a pipe, a library would be a new file where
        // none belongs.
        warn(w, "tarnWriteOBJ() warning: material library not written beside an output that is "
                "not a regular file.\n");
        withLibrary = false;
    }
    if (obj.file.way == REPLACE_IN_PLACE) {
        // The file has lost its old text already; whether it takes text at
        // all shows before a library is made beside it.
        outputFlush(&obj);
        if (obj.error) {
            failWriting(w, "tarnWriteOBJ", &obj);
            return false;
        }
    }
    if (withLibrary) {
        char* libname = libraryName(objpath, model->mtllib);
        if (!libname) {
            obj.error = ENOMEM;
            failWriting(w, "tarnWriteOBJ", &obj);
            return false;
        }
        putLiteral(&obj, "\nmtllib ");
        put(&obj, libname);
        putLiteral(&obj, "\n\n");
        bool written = writeLibrary(model, objpath, libname, REPLACE_BESIDE, &lib, w);
        free(libname);
        if (!written) {
            outputDiscard(&obj);
            outputRelease(&obj);
            return false;
        }
    }

    putPositions(&obj, model, w->shortest);
    if (mode & MODEL_SMOOTH)
        putSection(&obj, "vn", model->normals, model->normalcount, 3, "normals", w->shortest);
    else if (mode & MODEL_FLAT)
        putSection(&obj, "vn", model->facetnorms, model->facetnormcount, 3, "normals", w->shortest);
    if (mode & MODEL_TEXTURE)
        putSection(&obj, "vt", model->texcoords, model->texcoordcount, 2, "texcoords", w->shortest);

    putChar(&obj, '\n');
    putCountLine(&obj, model->groupcount, "groups");
    putCountLine(&obj, model->trianglecount, "faces (triangles)");
    putChar(&obj, '\n');
    if (!w->exact) {
        putGroups(&obj, model, mode);
    } else {
        try {
            putTrianglesInOrder(&obj, model, mode);
        } catch (const std::bad_alloc&) {
            obj.error = ENOMEM;
        }
    }

    // Both files are complete before either is put in place; the library
    // goes first, so that the new model never stands beside an old library.
    if (!outputFinish(&obj)) {
        if (withLibrary) {
            outputDiscard(&lib);
            outputRelease(&lib);
        }
        failWriting(w, "tarnWriteOBJ", &obj);
        return false;
    }
    if (withLibrary) {
        if (!outputCommit(&lib)) {
            outputDiscard(&obj);
            outputRelease(&obj);
            failWriting(w, "tarnWriteMTL", &lib);
            return false;
        }
        outputRelease(&lib);
    }
    if (!outputCommit(&obj)) {
        failWriting(w, "tarnWriteOBJ", &obj);
        return false;
    }
    outputRelease(&obj);
    return true;
}

} // namespace

TarnWriteOptions tarnDefaultWriteOptions(void)
{
    TarnWriteOptions options;
    memset(&options, 0, sizeof options);
    return options;
}

void tarnWriteOBJ(TarnModel* model, const char* objpath, unsigned int mode)
{
    TARN_REQUIRE(model);
    Writing w = {false, false, true, nullptr, nullptr, nullptr};
    if (!writeModel(model, objpath, mode, &w))
        die(&w);
}

int tarnWriteOBJWithOptions(TarnModel* model, const char* objpath, unsigned int mode,
                            const TarnWriteOptions* options, char* error, size_t errorsize)
{
    TARN_REQUIRE(model);
    TarnWriteOptions defaults = tarnDefaultWriteOptions();
    if (!options)
        options = &defaults;
    Writing w = {options->shortestfloats != 0,
                 options->exact != 0,
                 false,
                 options->warning,
                 options->warninguser,
                 nullptr};
    if (writeModel(model, objpath, mode, &w))
        return 1;
    if (error && errorsize)
        snprintf(error, errorsize, "%s", failureText(&w));
    free(w.message);
    return 0;
}

void tarnWriteMTL(TarnModel* model, const char* objpath, const char* libname)
{
    Writing w = {false, false, true, nullptr, nullptr, nullptr};
    Output lib;
    if (!writeLibrary(model, objpath, lastComponent(libname), REPLACE_GIVEN, &lib, &w))
        die(&w);
    if (!outputCommit(&lib)) {
        failWriting(&w, "tarnWriteMTL", &lib);
        die(&w);
    }
    outputRelease(&lib);
}
