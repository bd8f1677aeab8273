// checks.cpp: the promises every model keeps.
#include "checks.h"

#include <cmath>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace fuzz {

// Entries are counted from 1 because entry 0 of an array is a spare, so a count of 3 admits 1, 2
// and 3. With a count of 0 nothing passes.
static bool inRange(unsigned int index, unsigned int count)
{
    return index >= 1 && index <= count;
}

// An index that a triangle does not carry is 0.
static bool absentOrInRange(unsigned int index, unsigned int count)
{
    return index == 0 || index <= count;
}

// Checks the arrays themselves, and has to come before the other checks, which follow these
// pointers without testing them. The vertex array is required even when vertexcount is 0, since
// its spare entry is read below.
static const char* arrayFault(const TarnModel* model, bool read)
{
    if (!model->path)
        return "model without a path";
    if (!model->vertices)
        return "model without a vertex array";
    if (model->normalcount && !model->normals)
        return "normals missing";
    if (model->texcoordcount && !model->texcoords)
        return "texture coordinates missing";
    if (model->facetnormcount && !model->facetnorms)
        return "facet normals missing";
    if (model->trianglecount && !model->triangles)
        return "triangles missing";
    // The tests above only reject a count without its array. For a model just read the reverse is
    // a fault too: an array must not exist when its count is 0.
    if (read && (model->normals != nullptr) != (model->normalcount != 0))
        return "normals and normalcount disagree";
    if (read && (model->texcoords != nullptr) != (model->texcoordcount != 0))
        return "texcoords and texcoordcount disagree";
    if (read && (model->facetnorms || model->facetnormcount))
        return "facet normals after reading";

    // The spare entries read as zeros.
    for (int k = 0; k < 3; ++k) {
        // Elements 0 to 2 are the x, y, z of the spare entry. A negative zero passes this
        // comparison, while a NaN fails it.
        if (model->vertices[k] != 0.0f)
            return "spare vertex entry not clear";
        if (model->normals && model->normals[k] != 0.0f)
            return "spare normal entry not clear";
        if (model->facetnorms && model->facetnorms[k] != 0.0f)
            return "spare facet normal entry not clear";
    }
    // Texture coordinates have two floats per entry, so they are tested outside the loop of three.
    if (model->texcoords && (model->texcoords[0] != 0.0f || model->texcoords[1] != 0.0f))
        return "spare texture coordinate entry not clear";
    return nullptr;
}

// A corner must name a vertex, but its normal and texture coordinate may be 0 for none. When
// normalcount is 0, for example, 0 is the only normal index accepted.
static const char* triangleFault(const TarnModel* model)
{
    for (unsigned int i = 0; i < model->trianglecount; ++i) {
        const TarnTriangle* t = &model->triangles[i];
        for (int k = 0; k < 3; ++k) {
            if (!inRange(t->vertexidx[k], model->vertexcount))
                return "vertex index out of range";
            if (!absentOrInRange(t->normalidx[k], model->normalcount))
                return "normal index out of range";
            if (!absentOrInRange(t->texcoordidx[k], model->texcoordcount))
                return "texture coordinate index out of range";
        }
        if (!absentOrInRange(t->facetnormidx, model->facetnormcount))
            return "facet normal index out of range";
    }
    return nullptr;
}

// Shows that the groups partition the triangles in three steps: each index is in range, none
// occurs twice, and the group sizes add up to trianglecount. With 4 triangles and groups {0, 2}
// and {1}, the first two steps pass, but 3 against 4 reveals that triangle 3 is in no group.
static const char* groupFault(const TarnModel* model)
{
    unsigned int groups = 0;
    unsigned long long grouped = 0;
    std::vector<bool> seen(model->trianglecount);
    std::unordered_set<std::string> names;
    const TarnGroup* last = nullptr;
    for (const TarnGroup* group = model->groups; group; group = group->next) {
        ++groups;
        last = group;
        if (!group->name)
            return "group without a name";
        // Besides finding duplicates, this ends the walk on a list that links back to itself,
        // because a group met again brings a name already in the set.
        if (!names.insert(group->name).second)
            return "two groups of one name";
        if (group->trianglecount && !group->triangleidx)
            return "group triangles missing";
        for (unsigned int i = 0; i < group->trianglecount; ++i) {
            unsigned int index = group->triangleidx[i];
            // Triangle indices count from 0, unlike the vertex indices in a triangle, so an index
            // equal to trianglecount is already out of range. The test must precede seen[index],
            // which does no bounds check of its own.
            if (index >= model->trianglecount)
                return "group names a triangle out of range";
            if (seen[index])
                return "a triangle in two groups";
            seen[index] = true;
        }
        grouped += group->trianglecount;
        // Materials also count from 0: with 2 materials a group may hold 0 or 1. Without a
        // material table the only value allowed is 0.
        if (model->materialcount ? group->material >= model->materialcount : group->material != 0)
            return "group material out of range";
    }
    // An empty list leaves last null, so even a model without triangles needs its "default" group.
    // The name can be compared here because the loop has already rejected null names.
    if (!last || strcmp(last->name, "default") != 0)
        return "the last group is not \"default\"";
    if (groups != model->groupcount)
        return "groupcount differs from the list";
    if (grouped != model->trianglecount)
        return "groups do not hold every triangle";
    return nullptr;
}

static const char* materialFault(const TarnModel* model)
{
    // Unlike the normals and texture coordinates, the table must be null exactly when it is empty
    // for every model, whatever read says.
    if ((model->materials != nullptr) != (model->materialcount != 0))
        return "materials and materialcount disagree";
    for (unsigned int i = 0; i < model->materialcount; ++i)
        if (!model->materials[i].name)
            return "material without a name";
    if (model->materialcount && strcmp(model->materials[0].name, "default") != 0)
        return "material 0 is not \"default\"";
    return nullptr;
}

// Runs the checks in an order where each can rely on the earlier ones, and stops at the first
// fault. The triangle and group walks, for instance, need the array pointers that arrayFault has
// tested.
const char* modelFault(const TarnModel* model, bool read)
{
    const char* fault = arrayFault(model, read);
    if (!fault)
        fault = triangleFault(model);
    if (!fault)
        fault = groupFault(model);
    if (!fault)
        fault = materialFault(model);
    return fault;
}

bool sameWrittenFloat(float a, float b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    // Infinities need exact comparison, since subtracting two equal ones gives NaN and the
    // tolerance test below would then fail.
    if (std::isinf(a) || std::isinf(b))
        return a == b;
    // The fixed part is half a unit of the sixth decimal, the rounding of "%f"; the relative part
    // allows for the rounding to float on reading. Near 0 only about 5e-7 is allowed, while for a
    // = 1000 it is about 0.0002. The subtraction is done in double so that it adds no float
    // rounding.
    return std::fabs(double(a) - double(b)) <= 5e-7 + std::fabs(double(a)) * 2e-7;
}

// Two null pointers are equal and one null differs from anything else. Comparing bytes means that
// 0.0 and -0.0 differ, while NaNs with the same bits match.
static bool sameBits(const void* a, const void* b, size_t size)
{
    return (a == nullptr) == (b == nullptr) && (!a || memcmp(a, b, size) == 0);
}

static bool sameString(const char* a, const char* b)
{
    return (a == nullptr) == (b == nullptr) && (!a || strcmp(a, b) == 0);
}

static std::string mapDifference(const TarnTextureMap& a, const TarnTextureMap& b)
{
    if (!sameString(a.file, b.file))
        return "file";
    // Both files are null here, so neither map is in use and leftover option values do not count
    // as a difference.
    if (!a.file)
        return "";
    if (a.setoptions != b.setoptions)
        return "options given";
    if (!sameString(a.type, b.type))
        return "type";
    // The fields are compared one by one because the struct also holds string pointers, whose
    // addresses differ between two models with equal text.
    if (!sameBits(a.offset, b.offset, sizeof a.offset) ||
        !sameBits(a.scale, b.scale, sizeof a.scale) ||
        !sameBits(a.turbulence, b.turbulence, sizeof a.turbulence) ||
        !sameBits(&a.bumpmultiplier, &b.bumpmultiplier, sizeof(float)) ||
        !sameBits(&a.boost, &b.boost, sizeof(float)) ||
        !sameBits(&a.base, &b.base, sizeof(float)) || !sameBits(&a.gain, &b.gain, sizeof(float)) ||
        !sameBits(&a.resolution, &b.resolution, sizeof(float)))
        return "option values";
    if (a.clamp != b.clamp || a.blendu != b.blendu || a.blendv != b.blendv ||
        a.colorcorrection != b.colorcorrection || a.channel != b.channel)
        return "option switches";
    return "";
}

static std::string materialDifference(const TarnMaterial& a, const TarnMaterial& b)
{
    if (!sameString(a.name, b.name))
        return "name";
    // Each row pairs a label with the same field of both materials and its size in bytes. The
    // order of the rows decides which difference is reported when there are several.
    const struct {
        const char* what;
        const void *x, *y;
        size_t size;
    } fields[] = {
        {"diffuse", a.diffuse, b.diffuse, sizeof a.diffuse},
        {"ambient", a.ambient, b.ambient, sizeof a.ambient},
        {"specular", a.specular, b.specular, sizeof a.specular},
        {"emissive", a.emissive, b.emissive, sizeof a.emissive},
        {"shininess", &a.shininess, &b.shininess, sizeof a.shininess},
        {"transmission", a.transmission, b.transmission, sizeof a.transmission},
        {"refraction", &a.refraction, &b.refraction, sizeof a.refraction},
        {"opacity", &a.opacity, &b.opacity, sizeof a.opacity},
        {"illum", &a.illum, &b.illum, sizeof a.illum},
        {"roughness", &a.roughness, &b.roughness, sizeof a.roughness},
        {"metallic", &a.metallic, &b.metallic, sizeof a.metallic},
        {"sheen", &a.sheen, &b.sheen, sizeof a.sheen},
        {"clearcoat", &a.clearcoat, &b.clearcoat, sizeof a.clearcoat},
        {"clearcoatroughness", &a.clearcoatroughness, &b.clearcoatroughness,
         sizeof a.clearcoatroughness},
        {"anisotropy", &a.anisotropy, &b.anisotropy, sizeof a.anisotropy},
        {"anisotropyrotation", &a.anisotropyrotation, &b.anisotropyrotation,
         sizeof a.anisotropyrotation},
        {"fields given", &a.setfields, &b.setfields, sizeof a.setfields},
    };
    for (const auto& field : fields)
        if (!sameBits(field.x, field.y, field.size))
            return field.what;
    const struct {
        const char* what;
        const TarnTextureMap &x, &y;
    } maps[] = {
        {"map_Ka", a.ambientmap, b.ambientmap},
        {"map_Kd", a.diffusemap, b.diffusemap},
        {"map_Ks", a.specularmap, b.specularmap},
        {"map_Ns", a.shininessmap, b.shininessmap},
        {"map_d", a.opacitymap, b.opacitymap},
        {"bump", a.bumpmap, b.bumpmap},
        {"disp", a.displacementmap, b.displacementmap},
        {"decal", a.decalmap, b.decalmap},
        {"refl", a.reflectionmap, b.reflectionmap},
        {"map_Ke", a.emissivemap, b.emissivemap},
        {"map_Pr", a.roughnessmap, b.roughnessmap},
        {"map_Pm", a.metallicmap, b.metallicmap},
        {"map_Ps", a.sheenmap, b.sheenmap},
        {"norm", a.normalmap, b.normalmap},
    };
    for (const auto& map : maps) {
        // The label and the detail are joined, so a different diffuse texture file reads "map_Kd
        // file".
        std::string difference = mapDifference(map.x, map.y);
        if (!difference.empty())
            return std::string(map.what) + " " + difference;
    }
    return "";
}

// Expects models that pass modelFault: group names, for example, are compared without a null test.
std::string modelDifference(const TarnModel* a, const TarnModel* b)
{
    // The counts must agree before anything else is compared, because the sizes and loops below
    // use the counts of a for both models and could otherwise read past the arrays of b. A
    // mismatch reads like "vertexcount 8 against 9".
    const struct {
        const char* what;
        unsigned int x, y;
    } counts[] = {
        {"vertexcount", a->vertexcount, b->vertexcount},
        {"normalcount", a->normalcount, b->normalcount},
        {"texcoordcount", a->texcoordcount, b->texcoordcount},
        {"facetnormcount", a->facetnormcount, b->facetnormcount},
        {"trianglecount", a->trianglecount, b->trianglecount},
        {"materialcount", a->materialcount, b->materialcount},
        {"groupcount", a->groupcount, b->groupcount},
    };
    for (const auto& count : counts)
        if (count.x != count.y)
            return std::string(count.what) + " " + std::to_string(count.x) + " against " +
                   std::to_string(count.y);
    // The added 1 covers the spare entry, so 8 vertices give 3 * 9 floats. Widening to size_t
    // first keeps the sum and product from wrapping in unsigned int. Colours use the same size,
    // one triple per vertex entry.
    size_t positions = 3 * (size_t(a->vertexcount) + 1) * sizeof(float);
    if (!sameBits(a->vertices, b->vertices, positions))
        return "vertices";
    if (!sameBits(a->colors, b->colors, positions))
        return "colors";
    if (!sameBits(a->normals, b->normals, 3 * (size_t(a->normalcount) + 1) * sizeof(float)))
        return "normals";
    if (!sameBits(a->texcoords, b->texcoords, 2 * (size_t(a->texcoordcount) + 1) * sizeof(float)))
        return "texcoords";
    if (!sameBits(a->facetnorms, b->facetnorms,
                  3 * (size_t(a->facetnormcount) + 1) * sizeof(float)))
        return "facetnorms";
    for (unsigned int i = 0; i < a->trianglecount; ++i) {
        const TarnTriangle &s = a->triangles[i], &t = b->triangles[i];
        if (memcmp(&s, &t, sizeof s) != 0)
            return "triangle " + std::to_string(i);
    }
    const TarnGroup *g = a->groups, *h = b->groups;
    // Both lists advance together, so the same groups in another order count as a difference.
    for (; g && h; g = g->next, h = h->next) {
        if (strcmp(g->name, h->name) != 0)
            return std::string("group \"") + g->name + "\" against \"" + h->name + "\"";
        if (g->material != h->material)
            return std::string("material of group \"") + g->name + "\"";
        // The sizes are compared first so that memcmp stays within both arrays, and an empty group
        // skips it because its triangleidx may be null.
        if (g->trianglecount != h->trianglecount ||
            (g->trianglecount &&
             memcmp(g->triangleidx, h->triangleidx, g->trianglecount * sizeof(unsigned int)) != 0))
            return std::string("triangles of group \"") + g->name + "\"";
    }
    // One list ended before the other, which equal groupcount values alone do not rule out.
    if (g || h)
        return "group list";
    if ((a->materials == nullptr) != (b->materials == nullptr))
        return "materials";
    for (unsigned int i = 0; i < a->materialcount; ++i) {
        std::string difference = materialDifference(a->materials[i], b->materials[i]);
        if (!difference.empty())
            return std::string("material \"") + a->materials[i].name + "\": " + difference;
    }
    return "";
}

} // namespace fuzz
