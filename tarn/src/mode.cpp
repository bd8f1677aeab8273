// mode.cpp: which bits of a drawing or writing mode a model can serve.

#include "require.h"
#include "tarn/tarn.h"

namespace {

// Carries the mode through the checks of tarnServableMode while its bits are taken away one at a
// time. Every check reads mode from here rather than from the caller's argument, so it sees what
// the earlier ones removed.
struct Reconciling {
    unsigned int mode;
    unsigned int use;
    // Null when the caller wants only the resulting mode.
    TarnModeWarnings* warnings;

    // Appends to the list at count, which must have been set to 0 before the first call. The lines
    // are string literals stored by pointer, so nobody frees them.
    void drop(unsigned int bit, const char* drawing, const char* writing)
    {
        // Comes before the test for a list, so the resulting mode is the same with and without
        // warnings.
        mode &= ~bit;
        if (!warnings)
            return;
        warnings->bits[warnings->count] = bit;
        warnings->lines[warnings->count] = use == TARN_FOR_DRAWING ? drawing : writing;
        ++warnings->count;
    }
};

} // namespace

// Bits that no check names come back unchanged. With both normal arrays present, flat and smooth
// together give smooth and one warning; with only facet normals, smooth is dropped first and flat
// survives the later conflict check.
unsigned int tarnServableMode(const TarnModel* model, unsigned int mode, unsigned int use,
                              TarnModeWarnings* warnings)
{
    TARN_REQUIRE(model);
    TARN_REQUIRE(use == TARN_FOR_DRAWING || use == TARN_FOR_WRITING);
    if (warnings)
        warnings->count = 0;

    // A later check sees the bits that an earlier one left.
    Reconciling r = {mode, use, warnings};
    if ((r.mode & MODEL_FLAT) && !model->facetnorms)
        r.drop(MODEL_FLAT,
               "tarnDraw() warning: flat render mode requested with no facet normals defined.\n",
               "tarnWriteOBJ() warning: flat normal output requested with no facet normals "
               "defined.\n");
    if ((r.mode & MODEL_SMOOTH) && !model->normals)
        r.drop(MODEL_SMOOTH,
               "tarnDraw() warning: smooth render mode requested with no normals defined.\n",
               "tarnWriteOBJ() warning: smooth normal output requested with no normals "
               "defined.\n");
    if ((r.mode & MODEL_TEXTURE) && !model->texcoords)
        r.drop(MODEL_TEXTURE,
               "tarnDraw() warning: texture render mode requested with no texture coordinates "
               "defined.\n",
               "tarnWriteOBJ() warning: texture coordinate output requested with no texture "
               "coordinates defined.\n");
    // Both bits can be set here only if both arrays exist, so a conflict never discards the one
    // kind of normals the model has. This check must stay after the two for missing arrays.
    if ((r.mode & MODEL_FLAT) && (r.mode & MODEL_SMOOTH))
        r.drop(MODEL_FLAT,
               "tarnDraw() warning: flat render mode requested and smooth render mode requested "
               "(using smooth).\n",
               "tarnWriteOBJ() warning: flat normal output requested and smooth normal output "
               "requested (using smooth).\n");
    if ((r.mode & MODEL_COLOR) && !model->materials)
        r.drop(MODEL_COLOR,
               "tarnDraw() warning: color render mode requested with no materials defined.\n",
               "tarnWriteOBJ() warning: color output requested with no colors (materials) "
               "defined.\n");
    if ((r.mode & MODEL_MATERIAL) && !model->materials)
        r.drop(MODEL_MATERIAL,
               "tarnDraw() warning: material render mode requested with no materials defined.\n",
               "tarnWriteOBJ() warning: material output requested with no materials defined.\n");
    // Without materials both bits are already gone, so this adds no third warning.
    if ((r.mode & MODEL_COLOR) && (r.mode & MODEL_MATERIAL))
        r.drop(MODEL_COLOR,
               "tarnDraw() warning: color and material render mode requested using only material "
               "mode.\n",
               "tarnWriteOBJ() warning: color and material output requested outputting only "
               "materials.\n");
    // The writers ignore the bit, as they ignore MODEL_WIRE.
    if (use == TARN_FOR_DRAWING && (r.mode & MODEL_VERTEXCOLOR) && !model->colors)
        r.drop(MODEL_VERTEXCOLOR,
               "tarnDraw() warning: vertex color render mode requested with no vertex colors "
               "defined.\n",
               nullptr);
    return r.mode;
}
