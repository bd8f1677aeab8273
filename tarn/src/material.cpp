// material.cpp: the MTL field tables, the start values of materials and
// texture maps, releasing them, and the paths of the maps' files.
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "realfile.h"
#include "require.h"

namespace {

// One row of the field table. The member is kept as a byte offset into TarnMaterial, so the
// compiler does not check that kind and count fit its real type: a wrong pair makes
// setMaterialStart write over the neighbouring members. The variadic part holds the start values,
// count of them.
#define TARN_FIELD(keyword, alias, member, kind, count, bit, strict, ...)                          \
    {                                                                                              \
        keyword, alias, #member, offsetof(TarnMaterial, member), kind, count, bit, {__VA_ARGS__},  \
            strict                                                                                 \
    }

// In the order the writer writes them.
const TarnMaterialField materialFields[] = {
    TARN_FIELD("Ka", nullptr, ambient, TARN_FIELD_COLOUR, 4, TARN_MTL_KA, 1, 0.2f, 0.2f, 0.2f, 1),
    TARN_FIELD("Kd", nullptr, diffuse, TARN_FIELD_COLOUR, 4, TARN_MTL_KD, 1, 0.8f, 0.8f, 0.8f, 1),
    TARN_FIELD("Ks", nullptr, specular, TARN_FIELD_COLOUR, 4, TARN_MTL_KS, 1, 0, 0, 0, 1),
    TARN_FIELD("Ns", nullptr, shininess, TARN_FIELD_SHININESS, 1, TARN_MTL_NS, 1, 65.0f),
    TARN_FIELD("Ke", nullptr, emissive, TARN_FIELD_COLOUR, 4, TARN_MTL_KE, 0, 0, 0, 0, 1),
    TARN_FIELD("Tf", nullptr, optics.transmission, TARN_FIELD_COLOUR, 3, TARN_MTL_TF, 0, 1, 1, 1),
    TARN_FIELD("Ni", nullptr, optics.refraction, TARN_FIELD_NUMBER, 1, TARN_MTL_NI, 0, 1),
    TARN_FIELD("d", "Tr", optics.opacity, TARN_FIELD_OPACITY, 1, TARN_MTL_D, 0, 1),
    TARN_FIELD("Pr", nullptr, pbr.roughness, TARN_FIELD_NUMBER, 1, TARN_MTL_PR, 0, 0),
    TARN_FIELD("Pm", nullptr, pbr.metallic, TARN_FIELD_NUMBER, 1, TARN_MTL_PM, 0, 0),
    TARN_FIELD("Ps", nullptr, pbr.sheen, TARN_FIELD_NUMBER, 1, TARN_MTL_PS, 0, 0),
    TARN_FIELD("Pc", nullptr, pbr.clearcoat, TARN_FIELD_NUMBER, 1, TARN_MTL_PC, 0, 0),
    TARN_FIELD("Pcr", nullptr, pbr.clearcoatroughness, TARN_FIELD_NUMBER, 1, TARN_MTL_PCR, 0, 0),
    TARN_FIELD("aniso", nullptr, pbr.anisotropy, TARN_FIELD_NUMBER, 1, TARN_MTL_ANISO, 0, 0),
    TARN_FIELD("anisor", nullptr, pbr.anisotropyrotation, TARN_FIELD_NUMBER, 1, TARN_MTL_ANISOR, 0,
               0),
    TARN_FIELD("illum", nullptr, optics.illum, TARN_FIELD_INTEGER, 1, TARN_MTL_ILLUM, 0, 2),
};

#undef TARN_FIELD

// The name is passed in rather than made from the member, since the two differ (ambientmap,
// "ambient_map"). The member has to be a TarnTextureMap pointer, because mapSlot casts the offset
// to one without a check.
#define TARN_MAP(keyword, alias, member, name)                                                     \
    {                                                                                              \
        keyword, alias, name, offsetof(TarnMaterial, member)                                       \
    }

// In the record's order.
const TarnMapField mapFields[TARN_TEXTURE_MAPS] = {
    TARN_MAP("map_Ka", nullptr, ambientmap, "ambient_map"),
    TARN_MAP("map_Kd", nullptr, diffusemap, "diffuse_map"),
    TARN_MAP("map_Ks", nullptr, specularmap, "specular_map"),
    TARN_MAP("map_Ns", nullptr, shininessmap, "shininess_map"),
    TARN_MAP("map_d", nullptr, opacitymap, "opacity_map"),
    TARN_MAP("bump", "map_bump", bumpmap, "bump_map"),
    TARN_MAP("disp", nullptr, displacementmap, "displacement_map"),
    TARN_MAP("decal", nullptr, decalmap, "decal_map"),
    TARN_MAP("refl", "map_refl", reflectionmap, "reflection_map"),
    TARN_MAP("map_Ke", nullptr, emissivemap, "emissive_map"),
    TARN_MAP("map_Pr", nullptr, roughnessmap, "roughness_map"),
    TARN_MAP("map_Pm", nullptr, metallicmap, "metallic_map"),
    TARN_MAP("map_Ps", nullptr, sheenmap, "sheen_map"),
    TARN_MAP("norm", "map_norm", normalmap, "normal_map"),
};

#undef TARN_MAP

// The start values matter to setMapStart for numbers and switches only. The 0 given for -imfchan
// and -type is not copied from the table; those members keep the zero bytes of the memset.
#define TARN_OPTION(option, member, kind, count, bit, ...)                                         \
    {                                                                                              \
        option, offsetof(TarnTextureMap, member), kind, count, bit,                                \
        {                                                                                          \
            __VA_ARGS__                                                                            \
        }                                                                                          \
    }

// In the order the writer writes them. -mm's base and gain stand side by
// side in the record, so they are one option of two numbers.
const TarnMapOption mapOptions[] = {
    TARN_OPTION("-o", offset, TARN_OPTION_NUMBERS, 3, TARN_MAP_O, 0, 0, 0),
    TARN_OPTION("-s", scale, TARN_OPTION_NUMBERS, 3, TARN_MAP_S, 1, 1, 1),
    TARN_OPTION("-t", turbulence, TARN_OPTION_NUMBERS, 3, TARN_MAP_T, 0, 0, 0),
    TARN_OPTION("-bm", bumpmultiplier, TARN_OPTION_NUMBERS, 1, TARN_MAP_BM, 1),
    TARN_OPTION("-boost", boost, TARN_OPTION_NUMBERS, 1, TARN_MAP_BOOST, 0),
    TARN_OPTION("-mm", base, TARN_OPTION_NUMBERS, 2, TARN_MAP_MM, 0, 1),
    TARN_OPTION("-texres", resolution, TARN_OPTION_NUMBERS, 1, TARN_MAP_TEXRES, 0),
    TARN_OPTION("-clamp", clamp, TARN_OPTION_SWITCH, 1, TARN_MAP_CLAMP, 0),
    TARN_OPTION("-blendu", blendu, TARN_OPTION_SWITCH, 1, TARN_MAP_BLENDU, 1),
    TARN_OPTION("-blendv", blendv, TARN_OPTION_SWITCH, 1, TARN_MAP_BLENDV, 1),
    TARN_OPTION("-cc", colorcorrection, TARN_OPTION_SWITCH, 1, TARN_MAP_CC, 0),
    TARN_OPTION("-imfchan", channel, TARN_OPTION_CHANNEL, 1, TARN_MAP_IMFCHAN, 0),
    TARN_OPTION("-type", type, TARN_OPTION_TYPE, 1, TARN_MAP_TYPE, 0),
};

#undef TARN_OPTION

// setMapStart copies two floats to the offset of base, so -mm's start values 0 and 1 land in base
// and gain. A member put between them would receive gain's value instead.
static_assert(offsetof(TarnTextureMap, gain) == offsetof(TarnTextureMap, base) + sizeof(float),
              "-mm reads base and gain as one pair");

} // namespace

namespace tarn {

// Overwrites the record without releasing anything, so a material that already owns strings or
// maps must go through freeMaterialFields first.
void setMaterialStart(TarnMaterial* material)
{
    // Nulls the name, the library and the map pointers, which have no row in materialFields;
    // freeMaterialFields relies on them being null or owned.
    memset(material, 0, sizeof *material);
    for (const TarnMaterialField& field : materialFields) {
        char* member = reinterpret_cast<char*>(material) + field.offset;
        // The table holds its start values as floats. illum's 2 has to be converted, as copying
        // its bytes would leave the bit pattern of 2.0f in an int.
        if (field.kind == TARN_FIELD_INTEGER)
            *reinterpret_cast<int*>(member) = int(field.start[0]);
        else
            memcpy(member, field.start, field.count * sizeof(float));
    }
}

// Like setMaterialStart, this drops the old file and type pointers without freeing them, so it is
// for a new record or one already emptied.
void setMapStart(TarnTextureMap* map)
{
    memset(map, 0, sizeof *map);
    for (const TarnMapOption& option : mapOptions) {
        char* member = reinterpret_cast<char*>(map) + option.offset;
        if (option.kind == TARN_OPTION_NUMBERS)
            memcpy(member, option.start, option.count * sizeof(float));
        else if (option.kind == TARN_OPTION_SWITCH)
            *reinterpret_cast<int*>(member) = int(option.start[0]);
    }
}

// Gives the address of the pointer rather than the map, so that a caller can replace or clear it,
// as freeMaterialFields does. The offset counts bytes, hence the step through char*.
TarnTextureMap** mapSlot(TarnMaterial* material, const TarnMapField& field)
{
    return reinterpret_cast<TarnTextureMap**>(reinterpret_cast<char*>(material) + field.offset);
}

// The name must not be null, as a std::string is built from it. The record is returned by value
// but its name is owned: of several copies of the struct, only one may be passed to
// freeMaterialFields.
TarnMaterial defaultMaterial(const char* name)
{
    TarnMaterial m;
    setMaterialStart(&m);
    m.name = ownedCopy(std::string(name));
    return m;
}

// A map record whose file is null counts as no map, even when its options are set.
bool hasNoMaps(const TarnMaterial* material)
{
    for (const TarnMapField& field : mapFields) {
        const TarnTextureMap* map = tarnMaterialMap(material, &field);
        if (map && map->file)
            return false;
    }
    return true;
}

// Goes through mapFields, so a new map member is released here only once it has a row there. The
// map slots are nulled, but name and library keep their old addresses: refill the record or
// discard it before anything reads or frees it again.
void freeMaterialFields(TarnMaterial* m)
{
    free(m->name);
    free(m->library);
    for (const TarnMapField& field : mapFields) {
        TarnTextureMap** slot = mapSlot(m, field);
        tarnFreeTextureMap(*slot);
        *slot = nullptr;
    }
}

// A null table is accepted whatever the count, so tarnFreeModel need not ask. Otherwise each of
// the count entries must have been initialised, since their pointers are all freed.
void freeMaterials(TarnMaterial* materials, unsigned int count)
{
    if (!materials)
        return;
    for (unsigned int i = 0; i < count; ++i)
        freeMaterialFields(&materials[i]);
    free(materials);
}

} // namespace tarn

using namespace tarn;

// The table is static: the caller must not free it, and the pointer stays good for the life of the
// program.
const TarnMaterialField* tarnMaterialFields(unsigned int* count)
{
    TARN_REQUIRE(count);
    *count = sizeof materialFields / sizeof *materialFields;
    return materialFields;
}

// mapFields is declared with TARN_TEXTURE_MAPS entries. Raising the constant without adding a row
// would leave a zeroed entry, whose offset 0 makes mapSlot point at the start of the material.
const TarnMapField* tarnMapFields(unsigned int* count)
{
    TARN_REQUIRE(count);
    *count = TARN_TEXTURE_MAPS;
    return mapFields;
}

const TarnMapOption* tarnMapOptions(unsigned int* count)
{
    TARN_REQUIRE(count);
    *count = sizeof mapOptions / sizeof *mapOptions;
    return mapOptions;
}

// The const_cast only lets mapSlot serve here too; nothing is written. The map still belongs to
// the material.
TarnTextureMap* tarnMaterialMap(const TarnMaterial* material, const TarnMapField* field)
{
    TARN_REQUIRE(material);
    TARN_REQUIRE(field);
    return *mapSlot(const_cast<TarnMaterial*>(material), *field);
}

// Copies the file name, so the caller keeps its own. A null file is allowed and gives a map with
// start values only; the result is released with tarnFreeTextureMap.
TarnTextureMap* tarnNewTextureMap(const char* file)
{
    TarnTextureMap* map = static_cast<TarnTextureMap*>(malloc(sizeof(TarnTextureMap)));
    if (!map)
        return nullptr;
    setMapStart(map);
    // When the copy fails the whole record goes, so the caller gets either a complete map or null.
    if (file && !(map->file = strdup(file))) {
        free(map);
        return nullptr;
    }
    return map;
}

// Null is accepted because freeMaterialFields passes every slot, used or not.
void tarnFreeTextureMap(TarnTextureMap* map)
{
    if (!map)
        return;
    free(map->file);
    free(map->type);
    free(map);
}

// Joins the model's directory, the library's directory and the map's file. With "a/m.obj",
// "lib/x.mtl" and "w.ppm" the lengths are 2, 4 and 5, which makes "a/lib/w.ppm" in 12 bytes. The
// caller frees the result; null means that the map has no file or that memory ran out.
char* tarnTextureMapPath(const TarnModel* model, const TarnMaterial* material,
                         const TarnTextureMap* map)
{
    TARN_REQUIRE(model);
    TARN_REQUIRE(material);
    TARN_REQUIRE(map);
    if (!map->file)
        return nullptr;
    // The directories: up to and with the last "/", as tarnDirPrefix cuts.
    const char* library = material->library ? material->library : "";
    const char* objslash = strrchr(model->path, '/');
    const char* libslash = strrchr(library, '/');
    size_t a = objslash ? size_t(objslash + 1 - model->path) : 0;
    size_t b = libslash ? size_t(libslash + 1 - library) : 0;
    size_t c = strlen(map->file);
    char* path = static_cast<char*>(malloc(a + b + c + 1));
    if (!path)
        return nullptr;
    memcpy(path, model->path, a);
    memcpy(path + a, library, b);
    memcpy(path + a + b, map->file, c + 1);
    // name is the map's own part of the copy, so turning backslashes into slashes changes neither
    // the directories nor map->file.
    char* name = path + a + b;
    for (char* p = name; *p; ++p)
        if (*p == '\\')
            *p = '/';

    // A path from the root names the file wherever the model is: "lib/" +
    // "/abs/w.ppm" would not open.
    bool absolute = name[0] == '/';
    // This points into path, so it is good only until path is freed or the memmove at the end
    // shifts the text.
    const char* written = absolute ? name : path;

    // Exporters write the folders of the machine they ran on ("/home/x/wood.png",
    // "C:\\models\\wood.jpg"); a downloaded model keeps its maps beside its library.
    struct stat st;
    const char* bare = strrchr(name, '/');
    bare = bare ? bare + 1 : name;
    // With no slash left, a drive prefix is still cut: "C:wood.jpg" gives "wood.jpg". The cast
    // keeps bytes above 127 within what isalpha accepts.
    if (bare == name && isalpha((unsigned char)name[0]) && name[1] == ':')
        bare = name + 2;
    // The search beside the library runs only when something was cut off, a file name remains
    // after it, and the path as written cannot be found. A file that exists where the library says
    // is therefore preferred.
    if (bare != name && *bare && stat(written, &st) != 0) {
        size_t n = strlen(bare);
        char* beside = static_cast<char*>(malloc(a + b + n + 1));
        // Running out of memory here is no failure: the path as written is still returned.
        if (beside) {
            memcpy(beside, path, a + b);
            memcpy(beside + a + b, bare, n + 1);
            if (stat(beside, &st) == 0) {
                free(path);
                return beside;
            }
            free(beside);
        }
    }
    // Moves the absolute name to the front, since the caller must free the address that malloc
    // gave. The two ranges can overlap, which rules out memcpy; c + 1 takes the terminator along.
    if (absolute)
        memmove(path, name, c + 1);
    return path;
}
