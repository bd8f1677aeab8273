// groups.h: a model's groups in file order, and its triangles gathered by
// material; the library, the tool, the viewer, the web module and the
// Python binding share them.
#pragma once

#include <algorithm>
#include <vector>

#include "tarn/tarn.h"

namespace tarn {

// The groups in the order the file gave them: the list is newest first.
inline std::vector<const TarnGroup*> groupsInFileOrder(const TarnModel* model)
{
    std::vector<const TarnGroup*> groups;
    for (const TarnGroup* group = model->groups; group; group = group->next)
        groups.push_back(group);
    std::reverse(groups.begin(), groups.end());
    return groups;
}

// The triangles in order of their material (as tarnTriangleMaterials gives
// it), each material's in the model's order: those of material m are
// order[first[m]] up to order[first[m + 1]]. A model without materials has
// one, 0, for all its triangles.
struct MaterialOrder {
    std::vector<unsigned int> order;
    std::vector<unsigned int> first; // materials + 1 entries
};

inline MaterialOrder trianglesByMaterial(const TarnModel* model)
{
    unsigned int count = model->materials && model->materialcount ? model->materialcount : 1;
    std::vector<unsigned int> materials(model->trianglecount);
    tarnTriangleMaterials(model, materials.data());
    MaterialOrder result;
    result.first.assign(size_t(count) + 1, 0);
    for (unsigned int& material : materials) {
        if (material >= count) // a hand-built group's
            material = 0;
        ++result.first[material + 1];
    }
    for (unsigned int m = 0; m < count; ++m)
        result.first[m + 1] += result.first[m];
    std::vector<unsigned int> next(result.first.begin(), result.first.end() - 1);
    result.order.resize(model->trianglecount);
    for (unsigned int t = 0; t < model->trianglecount; ++t)
        result.order[next[materials[t]]++] = t;
    return result;
}

} // namespace tarn
