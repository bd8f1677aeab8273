// draw.cpp: drawing models with OpenGL and compiling display lists.
#include <GL/gl.h>
#include <climits>
#include <cstdio>

#include "common/corners.h"
#include "internal.h"
#include "require.h"

// The mode without what the model cannot serve, each dropped bit with its line.
static unsigned int reconcileMode(const TarnModel* model, unsigned int mode)
{
    // fputs adds no newline, so each warning line has to bring its own.
    TarnModeWarnings warnings;
    mode = tarnServableMode(model, mode, TARN_FOR_DRAWING, &warnings);
    for (unsigned int i = 0; i < warnings.count; ++i)
        fputs(warnings.lines[i], stdout);
    return mode;
}

namespace {

struct GLSink {
    void facetNormal(const float* n) { glNormal3fv(n); }
    void color(const float* c) { glColor3fv(c); }
    void normal(const float* n) { glNormal3fv(n); }
    void texcoord(const float* uv) { glTexCoord2fv(uv); }
    void vertex(const float* p) { glVertex3fv(p); }
};

} // namespace

static void drawTriangle(const TarnModel* model, const TarnTriangle* t, unsigned int mode)
{
    if (mode & MODEL_WIRE)
        glBegin(GL_LINE_LOOP);
    GLSink gl;
    tarn::sendTriangle(model, t, mode, gl);
    if (mode & MODEL_WIRE)
        glEnd();
}

static void setMaterial(const TarnMaterial* material, unsigned int mode)
{
    if (mode & MODEL_MATERIAL) {
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, material->ambient);
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, material->diffuse);
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, material->specular);
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, material->shininess);
    }
    if (mode & MODEL_COLOR)
        glColor3fv(material->diffuse);
}

// Polylines and points after the triangles, unlit and untextured (they have
// no normals), each in its material's diffuse colour where the model has
// materials, whatever the mode.
static void drawElements(const TarnModel* model)
{
    // Asked rather than pushed: the browser's GL emulation has no attribute stack.
    GLboolean lighting = glIsEnabled(GL_LIGHTING), texturing = glIsEnabled(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    const TarnElement* kinds[2] = {model->lines, model->points};
    const unsigned int counts[2] = {model->linecount, model->pointcount};
    bool colored = model->materials != nullptr;
    unsigned int current = UINT_MAX;
    for (int kind = 0; kind < 2; ++kind) {
        for (unsigned int i = 0; kinds[kind] && i < counts[kind]; ++i) {
            const TarnElement& e = kinds[kind][i];
            if (!model->elementvertices || e.first > model->elementcornercount ||
                e.count > model->elementcornercount - e.first)
                continue;
            if (colored && e.material != current && e.material < model->materialcount) {
                current = e.material;
                glColor3fv(model->materials[current].diffuse);
            }
            glBegin(kind ? GL_POINTS : GL_LINE_STRIP);
            for (unsigned int c = e.first; c < e.first + e.count; ++c) {
                unsigned int v = model->elementvertices[c];
                if (v <= model->vertexcount)
                    glVertex3fv(&model->vertices[3 * size_t(v)]);
            }
            glEnd();
        }
    }
    if (lighting)
        glEnable(GL_LIGHTING);
    if (texturing)
        glEnable(GL_TEXTURE_2D);
}

void tarnDraw(TarnModel* model, unsigned int mode)
{
    TARN_REQUIRE(model);
    TARN_REQUIRE(model->vertices);

    mode = reconcileMode(model, mode);

    if (mode & (MODEL_COLOR | MODEL_VERTEXCOLOR))
        glEnable(GL_COLOR_MATERIAL);
    else if (mode & MODEL_MATERIAL)
        glDisable(GL_COLOR_MATERIAL);

    bool shaded = (mode & (MODEL_COLOR | MODEL_MATERIAL)) != 0;
    for (const TarnGroup* group = model->groups; group; group = group->next) {
        unsigned int current = group->material;
        bool perTriangle = tarn::trianglesCarryMaterials(model, group);
        if (shaded)
            setMaterial(&model->materials[current], mode);
        if (!(mode & MODEL_WIRE))
            glBegin(GL_TRIANGLES);
        for (unsigned int i = 0; i < group->trianglecount; ++i) {
            unsigned int index = group->triangleidx[i];
            const TarnTriangle* t = &model->triangles[index];
            // Material and colour calls are allowed inside glBegin/glEnd, so
            // a change of material keeps the group one primitive.
            unsigned int material = tarn::materialOf(model, group, index, perTriangle);
            if (shaded && material != current) {
                current = material;
                setMaterial(&model->materials[current], mode);
            }
            drawTriangle(model, t, mode);
        }
        if (!(mode & MODEL_WIRE))
            glEnd();
    }
    if (model->lines || model->points)
        drawElements(model);
}

// The list holds the values read while compiling, so later edits to the model don't show in it.
// The caller owns the returned name; 0 means failure.
unsigned int tarnMakeList(TarnModel* model, unsigned int mode)
{
    unsigned int list = glGenLists(1);
    // Name 0 would compile nothing and draw into the current frame instead.
    if (list == 0)
        return 0;
    glNewList(list, GL_COMPILE);
    tarnDraw(model, mode);
    glEndList();
    return list;
}
