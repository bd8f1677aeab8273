// checks.h: the promises every model keeps, and what a written model reads back as,
// checked by the fuzz targets and the tests.
#pragma once

#include <string>
#include <vector>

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

// The first way in which back, read from the file that model was written to
// with mode, is not what the writer promises, or "" when there is none: a
// model that keeps every promise of one just read, with the positions, the
// normals and texture coordinates that the served mode wrote (facet normals
// as the file's normals), every group with its triangles in order and their
// corners' indices, and, when a library was written, the same material
// table (after the reader's own "default" when material 0 is not the
// built-in one, which is not written) and each group's material by name.
std::string writtenFault(const TarnModel* model, const TarnModel* back, unsigned int mode);

// Writes model to path with mode, reads the file back and returns
// writtenFault's answer, or why the file did not read back.
std::string readBackFault(TarnModel* model, const std::string& path, unsigned int mode);

// The first difference in what two models hold, or the empty string: every
// count, float (bit for bit), index, colour, group (in list order, with its
// triangles), polyline and points record and material field. The path and the names of material
// libraries, which a written copy changes, are not compared.
std::string modelDifference(const TarnModel* a, const TarnModel* b);

// Each polyline and points record of the model, in its array's order, as
// "l group/material corner..." or "p ...", a corner "v" or "v/t" ("?" for a
// group and "-" for a material the model lacks).
std::vector<std::string> elementRecords(const TarnModel* m);

// Writes everything model holds (the arrays it has, its materials when it has
// any) to dir/copy.obj with the shortest floats in the exact form, naming its
// library copy.mtl, reads the file back with the default reading options and
// returns modelDifference's answer, or why the file was not written or did not
// read back. Warnings are ignored.
std::string exactCopyDifference(TarnModel* model, const std::string& dir);

// A reading with options on the given number of threads (with progress
// reports to progress, when given): the model (the caller releases it) or
// null, the error message and the warnings in order.
struct Reading {
    TarnModel* model;
    std::string error;
    std::vector<std::string> warnings;
};
Reading readWith(const std::string& path, int threads, bool strict,
                 TarnProgressFunction progress = nullptr, void* progressuser = nullptr);
// The file's bytes read from memory as tarnReadOBJFromMemory reads them,
// named by path, its libraries given from the disk: what readWith gives,
// wherever it can.
Reading readFromMemoryWith(const std::string& path, int threads, bool strict);
inline Reading readStrict(const std::string& path, int threads)
{
    return readWith(path, threads, true);
}

// How two readings of one file differ, "" when they do not: the error, the
// warnings, the model (as modelDifference says) or its libraries' names.
std::string readingDifference(const Reading& a, const Reading& b);

} // namespace fuzz
