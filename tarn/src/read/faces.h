// faces.h: the triangles that faces of both dialects of OBJ files give.
#pragma once

#include "tarn/tarn.h"

namespace tarn {

// A corner of a face, its indices resolved; 0 for a part it does not have.
struct CornerIndex {
    unsigned int vertex, texcoord, normal;
};

// The triangle of corners a, b and c, with no facet normal yet.
__attribute__((always_inline)) inline void setTriangle(TarnTriangle* t, const CornerIndex& a,
                                                       const CornerIndex& b, const CornerIndex& c)
{
    const CornerIndex* corners[3] = {&a, &b, &c};
    for (int k = 0; k < 3; ++k) {
        t->vertexidx[k] = corners[k]->vertex;
        t->texcoordidx[k] = corners[k]->texcoord;
        t->normalidx[k] = corners[k]->normal;
    }
    t->facetnormidx = 0;
}

} // namespace tarn
