// faces.h: the triangles that faces of both dialects of OBJ files give.
#pragma once

#include <cstddef>
#include <utility>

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

// The corners of a face, split into a fan of triangles around its first.
// The dialect's face tells where the face ends: more(corners), whether a
// corner follows the ones read so far (3 standing for three or more); reads
// and resolves one: corner(corners, &index); takes each triangle:
// triangle(a, b, c); and ends the face: end(count), with the count of its
// corners. Any of them false fails the face.
template <class Face> __attribute__((always_inline)) inline bool fanCorners(Face& face)
{
    CornerIndex first, second, third;
    if (!face.more(0))
        return face.end(0);
    if (!face.corner(0, &first))
        return false;
    if (!face.more(1))
        return face.end(1);
    if (!face.corner(1, &second))
        return false;
    size_t count = 2;
    // Each further corner makes a triangle with the first and the one
    // before; the two slots take turns holding the newer.
    CornerIndex *previous = &second, *next = &third;
    auto fan = [&](int corners) __attribute__((always_inline))
    {
        if (!face.corner(corners, next) || !face.triangle(first, *previous, *next))
            return false;
        std::swap(previous, next);
        ++count;
        return true;
    };
    if (face.more(2)) {
        if (!fan(2))
            return false;
        while (face.more(3))
            if (!fan(3))
                return false;
    }
    return face.end(count);
}

} // namespace tarn
