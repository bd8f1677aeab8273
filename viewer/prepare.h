// prepare.h: getting a model ready for viewing: fitting, normals and texture coordinates.
#pragma once

#include "controls.h"
#include "tarn/tarn.h"

// Fits the model into the unit cube, gives it facet normals and keeps the
// materials' shininess within OpenGL's 0 to 128. Keeps the file's normals
// and computes vertex normals at sources->crease for the corners that have
// none (all of them when the file has none); the positions no triangle
// uses are one line with their count on standard error. Drops texture coordinates
// unless they cover every corner, or every corner of the triangles whose
// material names an image (map_Kd, map_d, map_Ks or map_Ke; the other
// corners then point at the spare entry, set to 0, 0). Returns the mode to
// start in: smooth, with the materials when the model has them (and their
// textures when a material names an image and the coordinates were kept),
// or with the colours of its positions when it has those and no materials.
unsigned int viewPrepareModel(TarnModel* model, ViewSources* sources);

// Recomputes the vertex normals at sources->crease, the file's replaced,
// and the sphere map when the texture coordinates came from the normals.
// The line that counts the positions without triangles, given when the
// model was prepared, is not repeated.
void viewRecomputeNormals(TarnModel* model, ViewSources* sources);

// Gives a model without texture coordinates a sphere map of its normals;
// returns whether it made one.
bool viewEnsureTexCoords(TarnModel* model, ViewSources* sources);

// The model's triangles gathered by material: entry m holds, in the model's
// order, the triangles whose material is m, and names m as its material, so
// that each material can be drawn with its own texture. Returns
// model->materialcount groups, unlinked, or null for a model without
// materials or when memory runs out; release them with
// viewFreeMaterialGroups.
TarnGroup* viewMaterialGroups(const TarnModel* model);
void viewFreeMaterialGroups(TarnGroup* groups, unsigned int count);
