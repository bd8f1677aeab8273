// shapes.cpp: the GLU quadrics, GLUT solids and glMaterialf that
// emscripten's OpenGL emulation lacks, drawn in immediate mode with the
// geometry of the desktop libraries, so that Quon's frames match.
//
// The emulation draws no quad strips or polygons: quad strips go out as the
// triangle strips that cover the same quads, polygons as triangle fans.
#include <GL/gl.h>
#include <GL/glu.h>
#include <cmath>
#include <cstdlib>
#include <vector>

struct GLUquadric {
    GLenum drawStyle;
};

namespace {

const double PI = 3.14159265358979323846;

// sin and cos of 2 pi i / n for i = 0 to n, the last equal to the first.
void circle(int n, std::vector<float>& sines, std::vector<float>& cosines)
{
    sines.assign(size_t(n) + 1, 0);
    cosines.assign(size_t(n) + 1, 0);
    for (int i = 0; i < n; ++i) {
        double angle = 2 * PI * i / n;
        sines[i] = float(std::sin(angle));
        cosines[i] = float(std::cos(angle));
    }
    sines[n] = sines[0];
    cosines[n] = cosines[0];
}

// The lines of a wire grid of vertex(i, j), as the desktop draws its wire
// spheres and tori: a loop over i from 0 to across - 1 at each j from
// firstRing to rings - 1, then at each i a line over j from 0, a loop to
// rings - 1 when closed, else a strip to rings.
template <class Vertex>
void wireGrid(int across, int firstRing, int rings, bool closed, Vertex vertex)
{
    for (int j = firstRing; j < rings; ++j) {
        glBegin(GL_LINE_LOOP);
        for (int i = 0; i < across; ++i)
            vertex(i, j);
        glEnd();
    }
    for (int i = 0; i < across; ++i) {
        glBegin(closed ? GL_LINE_LOOP : GL_LINE_STRIP);
        for (int j = 0; j < rings + !closed; ++j)
            vertex(i, j);
        glEnd();
    }
}

// A sphere of rings of latitude from +z to -z, as the desktop's solid and
// wire spheres lay it out.
void sphere(double radius, int slices, int stacks, bool wire)
{
    if (slices < 1 || stacks < 1)
        return;
    std::vector<float> ss, cs, st, ct;
    circle(slices, ss, cs);
    st.resize(size_t(stacks) + 1);
    ct.resize(size_t(stacks) + 1);
    for (int j = 0; j <= stacks; ++j) {
        double angle = PI * j / stacks;
        st[j] = float(std::sin(angle));
        ct[j] = float(std::cos(angle));
    }
    float r = float(radius);
    auto vertex = [&](int i, int j) {
        glVertex3f(r * cs[i] * st[j], r * ss[i] * st[j], r * ct[j]);
    };
    if (!wire) {
        for (int j = 0; j < stacks; ++j) {
            glBegin(GL_TRIANGLE_STRIP);
            for (int i = 0; i <= slices; ++i) {
                vertex(i, j);
                vertex(i, j + 1);
            }
            glEnd();
        }
        return;
    }
    wireGrid(slices, 1, stacks, false, vertex);
}

// A torus whose tube has radius tube and sides sides, around a ring of
// radius ring with rings rings; Quon's flat discs are tori with a ring of 0.
void torus(double tube, double ring, int sides, int rings, bool wire)
{
    if (sides < 1 || rings < 1)
        return;
    std::vector<float> sr, cr, sside, cside;
    circle(rings, sr, cr);
    circle(sides, sside, cside);
    auto vertex = [&](int i, int j) {
        double distance = ring + tube * cside[j];
        glVertex3f(float(cr[i] * distance), float(sr[i] * distance), float(tube * sside[j]));
    };
    if (!wire) {
        for (int j = 0; j < sides; ++j) {
            glBegin(GL_TRIANGLE_STRIP);
            for (int i = 0; i <= rings; ++i) {
                vertex(i, j + 1);
                vertex(i, j);
            }
            glEnd();
        }
        return;
    }
    wireGrid(rings, 0, sides, true, vertex);
}

} // namespace

extern "C" {

GLUquadric* gluNewQuadric(void)
{
    GLUquadric* quadric = static_cast<GLUquadric*>(malloc(sizeof(GLUquadric)));
    quadric->drawStyle = GLU_FILL;
    return quadric;
}

void gluDeleteQuadric(GLUquadric* quadric)
{
    free(quadric);
}

void gluQuadricDrawStyle(GLUquadric* quadric, GLenum style)
{
    quadric->drawStyle = style;
}

// A tube along +z, filled stack by stack, or as the desktop draws its
// lines: every ring between the stacks, both ends, and one line per slice.
void gluCylinder(GLUquadric* quadric, GLdouble base, GLdouble top, GLdouble height, GLint slices,
                 GLint stacks)
{
    if (slices < 2 || stacks < 1 || base < 0 || top < 0 || height < 0)
        return;
    std::vector<float> s, c;
    circle(slices, s, c);
    double delta = base - top;
    auto radiusAt = [&](int j) { return float(base - delta * (float(j) / stacks)); };
    auto zAt = [&](int j) { return float(j * height / stacks); };
    if (quadric->drawStyle == GLU_FILL) {
        for (int j = 0; j < stacks; ++j) {
            float r0 = radiusAt(j), r1 = radiusAt(j + 1), z0 = zAt(j), z1 = zAt(j + 1);
            glBegin(GL_TRIANGLE_STRIP);
            for (int i = 0; i <= slices; ++i) {
                glVertex3f(r0 * s[i], r0 * c[i], z0);
                glVertex3f(r1 * s[i], r1 * c[i], z1);
            }
            glEnd();
        }
        return;
    }
    for (int j = 0; j <= stacks; ++j) {
        if (quadric->drawStyle != GLU_LINE && j != 0 && j != stacks)
            continue;
        float r = radiusAt(j), z = zAt(j);
        glBegin(GL_LINE_STRIP);
        for (int i = 0; i <= slices; ++i)
            glVertex3f(r * s[i], r * c[i], z);
        glEnd();
    }
    for (int i = 0; i < slices; ++i) {
        glBegin(GL_LINE_STRIP);
        for (int j = 0; j <= stacks; ++j) {
            float r = radiusAt(j);
            glVertex3f(r * s[i], r * c[i], zAt(j));
        }
        glEnd();
    }
}

void glutSolidSphere(GLdouble radius, GLint slices, GLint stacks)
{
    sphere(radius, slices, stacks, false);
}

void glutWireSphere(GLdouble radius, GLint slices, GLint stacks)
{
    sphere(radius, slices, stacks, true);
}

void glutSolidTorus(GLdouble innerRadius, GLdouble outerRadius, GLint sides, GLint rings)
{
    torus(innerRadius, outerRadius, sides, rings, false);
}

void glutWireTorus(GLdouble innerRadius, GLdouble outerRadius, GLint sides, GLint rings)
{
    torus(innerRadius, outerRadius, sides, rings, true);
}

void glMaterialf(GLenum face, GLenum name, GLfloat value)
{
    glMaterialfv(face, name, &value);
}

} // extern "C"
