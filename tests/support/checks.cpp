// checks.cpp: the promises every model keeps.
#include "checks.h"

#include <cmath>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace fuzz {

static bool inRange(unsigned int index, unsigned int count)
{
    return index >= 1 && index <= count;
}

// An index that a triangle does not carry is 0.
static bool absentOrInRange(unsigned int index, unsigned int count)
{
    return index == 0 || index <= count;
}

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
    if (read && (model->normals != nullptr) != (model->normalcount != 0))
        return "normals and normalcount disagree";
    if (read && (model->texcoords != nullptr) != (model->texcoordcount != 0))
        return "texcoords and texcoordcount disagree";
    if (read && (model->facetnorms || model->facetnormcount))
        return "facet normals after reading";

    // The spare entries read as zeros.
    for (int k = 0; k < 3; ++k) {
        if (model->vertices[k] != 0.0f)
            return "spare vertex entry not clear";
        if (model->normals && model->normals[k] != 0.0f)
            return "spare normal entry not clear";
        if (model->facetnorms && model->facetnorms[k] != 0.0f)
            return "spare facet normal entry not clear";
    }
    if (model->texcoords && (model->texcoords[0] != 0.0f || model->texcoords[1] != 0.0f))
        return "spare texture coordinate entry not clear";
    return nullptr;
}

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
        if (!names.insert(group->name).second)
            return "two groups of one name";
        if (group->trianglecount && !group->triangleidx)
            return "group triangles missing";
        for (unsigned int i = 0; i < group->trianglecount; ++i) {
            unsigned int index = group->triangleidx[i];
            if (index >= model->trianglecount)
                return "group names a triangle out of range";
            if (seen[index])
                return "a triangle in two groups";
            seen[index] = true;
        }
        grouped += group->trianglecount;
        if (model->materialcount ? group->material >= model->materialcount : group->material != 0)
            return "group material out of range";
    }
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
    if ((model->materials != nullptr) != (model->materialcount != 0))
        return "materials and materialcount disagree";
    for (unsigned int i = 0; i < model->materialcount; ++i)
        if (!model->materials[i].name)
            return "material without a name";
    if (model->materialcount && strcmp(model->materials[0].name, "default") != 0)
        return "material 0 is not \"default\"";
    return nullptr;
}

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
    if (std::isinf(a) || std::isinf(b))
        return a == b;
    return std::fabs(double(a) - double(b)) <= 5e-7 + std::fabs(double(a)) * 2e-7;
}

} // namespace fuzz
