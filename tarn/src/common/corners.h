// corners.h: what one triangle sends in a drawing mode, in tarnDraw's order;
// tarnDraw sends it to OpenGL, the web module into its drawing arrays.
#pragma once

#include "tarn/tarn.h"

namespace tarn {

// For the bits of mode among MODEL_FLAT, MODEL_SMOOTH, MODEL_TEXTURE and
// MODEL_VERTEXCOLOR, as given (the caller makes sure the model has their
// arrays): the facet normal, then for each corner its colour, normal, texture
// coordinates and position. The sink takes each as a pointer into the model:
// facetNormal, color, normal, texcoord and vertex.
template <typename Sink>
inline void sendTriangle(const TarnModel* model, const TarnTriangle* t, unsigned int mode,
                         Sink& sink)
{
    if (mode & MODEL_FLAT)
        sink.facetNormal(&model->facetnorms[3 * size_t(t->facetnormidx)]);
    for (int k = 0; k < 3; ++k) {
        if (mode & MODEL_VERTEXCOLOR)
            sink.color(&model->colors[3 * size_t(t->vertexidx[k])]);
        if (mode & MODEL_SMOOTH)
            sink.normal(&model->normals[3 * size_t(t->normalidx[k])]);
        if (mode & MODEL_TEXTURE)
            sink.texcoord(&model->texcoords[2 * size_t(t->texcoordidx[k])]);
        sink.vertex(&model->vertices[3 * size_t(t->vertexidx[k])]);
    }
}

} // namespace tarn
