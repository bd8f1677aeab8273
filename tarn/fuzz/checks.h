// checks.h: the promises every model keeps, checked by the fuzz targets and the tests.
#pragma once

#include <string>

#include "tarn/tarn.h"

namespace fuzz {

// The first promise of a model that model breaks, or null: every index in
// range, spare entries clear, groups that partition the triangles, names
// unique and set, a material table with the built-in "default" first; and,
// when read is set, those of a model just read (arrays null exactly when
// empty, no facet normals).
const char* modelFault(const TarnModel* model, bool read);

// True when b is what a written a reads back as: the same float up to the six
// decimals of "%f", or both not a number, or the same infinity.
bool sameWrittenFloat(float a, float b);

// The first difference in what two models hold, or the empty string: every
// count, float (bit for bit), index, colour, group (in list order, with its
// triangles) and material field. The path and the names of material
// libraries, which a written copy changes, are not compared.
std::string modelDifference(const TarnModel* a, const TarnModel* b);

} // namespace fuzz
