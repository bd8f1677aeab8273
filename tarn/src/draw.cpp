// draw.cpp: drawing models with OpenGL and compiling display lists.
#include <GL/gl.h>
#include <cassert>
#include <cstdio>

#include "internal.h"

// Drops the bits the model cannot serve, each with its line, in a fixed
// order: a later check sees the bits an earlier one left.
static unsigned int reconcileMode(const TarnModel* model, unsigned int mode)
{
    if ((mode & MODEL_FLAT) && !model->facetnorms) {
        printf("tarnDraw() warning: flat render mode requested with no facet normals defined.\n");
        mode &= ~MODEL_FLAT;
    }
    if ((mode & MODEL_SMOOTH) && !model->normals) {
        printf("tarnDraw() warning: smooth render mode requested with no normals defined.\n");
        mode &= ~MODEL_SMOOTH;
    }
    if ((mode & MODEL_TEXTURE) && !model->texcoords) {
        printf("tarnDraw() warning: texture render mode requested with no texture coordinates "
               "defined.\n");
        mode &= ~MODEL_TEXTURE;
    }
    if ((mode & MODEL_FLAT) && (mode & MODEL_SMOOTH)) {
        printf("tarnDraw() warning: flat render mode requested and smooth render mode requested "
               "(using smooth).\n");
        mode &= ~MODEL_FLAT;
    }
    if ((mode & MODEL_COLOR) && !model->materials) {
        printf("tarnDraw() warning: color render mode requested with no materials defined.\n");
        mode &= ~MODEL_COLOR;
    }
    if ((mode & MODEL_MATERIAL) && !model->materials) {
        printf("tarnDraw() warning: material render mode requested with no materials defined.\n");
        mode &= ~MODEL_MATERIAL;
    }
    if ((mode & MODEL_COLOR) && (mode & MODEL_MATERIAL)) {
        printf("tarnDraw() warning: color and material render mode requested using only material "
               "mode.\n");
        mode &= ~MODEL_COLOR;
    }
    return mode;
}

static void drawTriangle(const TarnModel* model, const TarnTriangle* t, unsigned int mode)
{
    if (mode & MODEL_WIRE)
        glBegin(GL_LINE_LOOP);
    if (mode & MODEL_FLAT)
        glNormal3fv(&model->facetnorms[3 * t->facetnormidx]);
    for (int k = 0; k < 3; ++k) {
        if (mode & MODEL_SMOOTH)
            glNormal3fv(&model->normals[3 * t->normalidx[k]]);
        if (mode & MODEL_TEXTURE)
            glTexCoord2fv(&model->texcoords[2 * t->texcoordidx[k]]);
        glVertex3fv(&model->vertices[3 * t->vertexidx[k]]);
    }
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

void tarnDraw(TarnModel* model, unsigned int mode)
{
    assert(model);
    assert(model->vertices);

    mode = reconcileMode(model, mode);

    if (mode & MODEL_COLOR)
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
            const TarnTriangle* t = &model->triangles[group->triangleidx[i]];
            // Material and colour calls are allowed inside glBegin/glEnd, so
            // a change of material keeps the group one primitive.
            unsigned int material = tarn::materialOf(model, group, t, perTriangle);
            if (shaded && material != current) {
                current = material;
                setMaterial(&model->materials[current], mode);
            }
            drawTriangle(model, t, mode);
        }
        if (!(mode & MODEL_WIRE))
            glEnd();
    }
}

unsigned int tarnMakeList(TarnModel* model, unsigned int mode)
{
    unsigned int list = glGenLists(1);
    glNewList(list, GL_COMPILE);
    tarnDraw(model, mode);
    glEndList();
    return list;
}
