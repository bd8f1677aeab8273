// glrecord.cpp: the recording OpenGL, GLU and GLUT functions.
#include "glrecord.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/glut.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>

namespace glrecord {

namespace {

// Stands in for OpenGL, GLU and GLUT by logging calls in one process-wide State that tests can
// query. Each function turns its arguments into text for record, which stores it with the top of
// the model-view stack, that stack's depth and the display list being compiled at that moment. The
// matrix functions also do the real arithmetic on the stack that the current mode selects. They
// record before they change it, so an entry shows the matrix from before the call, except in
// glPopMatrix, which pops first. Call reset between tests, since the log and the stacks otherwise
// carry over.
const Matrix identity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

// Both stacks start with one identity and glPopMatrix keeps the last entry, so back() on either is
// valid at any time.
struct State {
    std::vector<Call> calls;
    std::vector<Matrix> modelview{identity};
    std::vector<Matrix> projection{identity};
    GLenum mode = GL_MODELVIEW;
    // Names start at 1 because 0 is what glGenLists gives when it refuses.
    unsigned int nextList = 1;
    bool listsRefused = false;
    unsigned int compiling = 0;
    void (*idle)(void) = nullptr;
    int redisplays = 0;
};

State& state()
{
    // Built on the first call, so recording works even from another file's static initialisers.
    static State s;
    return s;
}

std::vector<Matrix>& stack()
{
    // A mode other than GL_PROJECTION, GL_TEXTURE for one, falls to the model-view stack.
    return state().mode == GL_PROJECTION ? state().projection : state().modelview;
}

// Returns a times b, which maps a point through b first and then through a.
Matrix multiply(const Matrix& a, const Matrix& b)
{
    Matrix r;
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
            double sum = 0;
            // Column-major: the entry at (row, col) is m[col * 4 + row], so k walks along a row of
            // a and down a column of b.
            for (int k = 0; k < 4; ++k)
                sum += a.m[k * 4 + row] * b.m[col * 4 + k];
            r.m[col * 4 + row] = sum;
        }
    return r;
}

// Multiplies on the right, as OpenGL does, so the transform called last acts on a vertex first:
// glTranslatef(1, 0, 0) and then glScalef(2, 2, 2) take (1, 0, 0) to (3, 0, 0).
void multiplyCurrent(const Matrix& by)
{
    stack().back() = multiply(stack().back(), by);
}

std::string number(double value)
{
    char text[32];
    // Nine significant digits tell any two floats apart. Whole numbers print bare, 1 as "1", but
    // 0.1f prints as "0.100000001", which expected texts must allow for.
    snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// Only the number is seen, not its meaning: GL_POINTS is 0, so a 0 passed for something else is
// also logged as "GL_POINTS". Two constants of equal value can't both have a case.
const char* enumName(GLenum value)
{
    switch (value) {
    case GL_TRIANGLES:
        return "GL_TRIANGLES";
    case GL_LINE_LOOP:
        return "GL_LINE_LOOP";
    case GL_LINE_STRIP:
        return "GL_LINE_STRIP";
    case GL_POINTS:
        return "GL_POINTS";
    case GL_LIGHTING:
        return "GL_LIGHTING";
    case GL_TEXTURE_2D:
        return "GL_TEXTURE_2D";
    case GL_COLOR_MATERIAL:
        return "GL_COLOR_MATERIAL";
    case GL_DEPTH_TEST:
        return "GL_DEPTH_TEST";
    case GL_FRONT_AND_BACK:
        return "GL_FRONT_AND_BACK";
    case GL_AMBIENT:
        return "GL_AMBIENT";
    case GL_DIFFUSE:
        return "GL_DIFFUSE";
    case GL_SPECULAR:
        return "GL_SPECULAR";
    case GL_SHININESS:
        return "GL_SHININESS";
    case GL_COMPILE:
        return "GL_COMPILE";
    case GL_MODELVIEW:
        return "GL_MODELVIEW";
    case GL_PROJECTION:
        return "GL_PROJECTION";
    case GLU_FILL:
        return "GLU_FILL";
    case GLU_LINE:
        return "GLU_LINE";
    default:
        return nullptr;
    }
}

// A value without a name is logged in decimal, GL_LIGHT0 as "16384".
std::string name(GLenum value)
{
    const char* text = enumName(value);
    return text ? text : number(value);
}

void record(const std::string& function, std::initializer_list<std::string> args)
{
    std::string text = function + "(";
    bool first = true;
    for (const std::string& arg : args) {
        if (!first)
            text += ", ";
        text += arg;
        first = false;
    }
    text += ")";
    State& s = state();
    // The model-view matrix is copied even while the projection stack is current, so the entry
    // stays as it was when later calls change the stack.
    s.calls.push_back(
        {text, s.modelview.back(), static_cast<int>(s.modelview.size()), s.compiling});
}

} // namespace

void Matrix::apply(double x, double y, double z, double out[3]) const
{
    // Takes the bottom row as 0 0 0 1 and does not divide by w, which holds for the matrices built
    // here; a perspective matrix would need the division.
    for (int row = 0; row < 3; ++row)
        out[row] = m[row] * x + m[4 + row] * y + m[8 + row] * z + m[12 + row];
}

void reset()
{
    // Also drops the idle callback, the redisplay count and refuseLists. References got earlier
    // from modelview() are invalid afterwards.
    state() = State();
}

void refuseLists()
{
    state().listsRefused = true;
}

const std::vector<Call>& calls()
{
    return state().calls;
}

std::vector<std::string> texts()
{
    std::vector<std::string> result;
    for (const Call& call : state().calls)
        result.push_back(call.text);
    return result;
}

std::vector<Call> named(const std::string& prefix)
{
    std::vector<Call> result;
    // A prefix can match more than one function: "glColor3f" also finds glColor3fv, while
    // "glColor3f(" finds only the first.
    for (const Call& call : state().calls)
        if (call.text.compare(0, prefix.size(), prefix) == 0)
            result.push_back(call);
    return result;
}

const Matrix& modelview()
{
    // Refers into the stack, which a later glPushMatrix may move; copy the matrix to keep it.
    return state().modelview.back();
}

int depth()
{
    return static_cast<int>(state().modelview.size());
}

void (*idleFunc())(void)
{
    return state().idle;
}

int redisplays()
{
    return state().redisplays;
}

} // namespace glrecord

using glrecord::number;
using glrecord::record;

// ---- OpenGL -------------------------------------------------------------

extern "C" {

void glBegin(GLenum mode)
{
    record("glBegin", {glrecord::name(mode)});
}
void glEnd(void)
{
    record("glEnd", {});
}
void glVertex3fv(const GLfloat* v)
{
    record("glVertex3fv", {number(v[0]), number(v[1]), number(v[2])});
}
void glNormal3fv(const GLfloat* v)
{
    record("glNormal3fv", {number(v[0]), number(v[1]), number(v[2])});
}
void glTexCoord2fv(const GLfloat* v)
{
    record("glTexCoord2fv", {number(v[0]), number(v[1])});
}
void glColor3fv(const GLfloat* v)
{
    record("glColor3fv", {number(v[0]), number(v[1]), number(v[2])});
}
void glColor3f(GLfloat r, GLfloat g, GLfloat b)
{
    record("glColor3f", {number(r), number(g), number(b)});
}

void glMaterialfv(GLenum face, GLenum pname, const GLfloat* v)
{
    // Four floats are read whatever pname is, so v must point to at least four.
    record("glMaterialfv", {glrecord::name(face), glrecord::name(pname), number(v[0]), number(v[1]),
                            number(v[2]), number(v[3])});
}

void glMaterialf(GLenum face, GLenum pname, GLfloat value)
{
    record("glMaterialf", {glrecord::name(face), glrecord::name(pname), number(value)});
}

void glEnable(GLenum cap)
{
    record("glEnable", {glrecord::name(cap)});
}
void glDisable(GLenum cap)
{
    record("glDisable", {glrecord::name(cap)});
}
// Every capability reads as disabled.
GLboolean glIsEnabled(GLenum cap)
{
    record("glIsEnabled", {glrecord::name(cap)});
    return GL_FALSE;
}

GLuint glGenLists(GLsizei range)
{
    record("glGenLists", {number(range)});
    if (glrecord::state().listsRefused)
        return 0;
    // Gives consecutive names: after a reset, a range of 3 returns 1 and the next call returns 4.
    GLuint first = glrecord::state().nextList;
    glrecord::state().nextList += range;
    return first;
}

void glNewList(GLuint list, GLenum mode)
{
    record("glNewList", {number(list), glrecord::name(mode)});
    // Set after recording, so glNewList itself is logged with list 0 and the calls that follow
    // carry the list's number.
    glrecord::state().compiling = list;
}

void glEndList(void)
{
    // Cleared before recording, so glEndList too is logged outside the list.
    glrecord::state().compiling = 0;
    record("glEndList", {});
}

void glClear(GLbitfield mask)
{
    record("glClear", {number(mask)});
}

void glClearColor(GLclampf r, GLclampf g, GLclampf b, GLclampf a)
{
    record("glClearColor", {number(r), number(g), number(b), number(a)});
}

void glViewport(GLint x, GLint y, GLsizei w, GLsizei h)
{
    record("glViewport", {number(x), number(y), number(w), number(h)});
}

void glFlush(void)
{
    record("glFlush", {});
}

void glMatrixMode(GLenum mode)
{
    record("glMatrixMode", {glrecord::name(mode)});
    glrecord::state().mode = mode;
}

void glLoadIdentity(void)
{
    record("glLoadIdentity", {});
    glrecord::stack().back() = glrecord::identity;
}

void glOrtho(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f)
{
    record("glOrtho", {number(l), number(r), number(b), number(t), number(n), number(f)});
    // Maps l..r, b..t and -n..-f to -1..1. With l = 0 and r = 4 the scale is 0.5 and the offset
    // -1, so x = 4 gives 1. The two bounds of each pair must differ, as their difference is a
    // divisor.
    glrecord::Matrix m = {{2 / (r - l), 0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, -2 / (f - n), 0,
                           -(r + l) / (r - l), -(t + b) / (t - b), -(f + n) / (f - n), 1}};
    glrecord::multiplyCurrent(m);
}

void glPushMatrix(void)
{
    record("glPushMatrix", {});
    // Duplicates the top, so that transforms up to the matching pop change only the copy.
    glrecord::stack().push_back(glrecord::stack().back());
}

void glPopMatrix(void)
{
    // Popping the last matrix is an error in OpenGL: record it and keep it.
    if (glrecord::stack().size() > 1)
        glrecord::stack().pop_back();
    // Logged with the matrix and depth already restored: a push made at depth 1 and its pop both
    // show depth 1.
    record("glPopMatrix", {});
}

void glTranslatef(GLfloat x, GLfloat y, GLfloat z)
{
    record("glTranslatef", {number(x), number(y), number(z)});
    glrecord::Matrix m = glrecord::identity;
    // Elements 12 to 14 are the fourth column, which holds the translation.
    m.m[12] = x;
    m.m[13] = y;
    m.m[14] = z;
    glrecord::multiplyCurrent(m);
}

void glScalef(GLfloat x, GLfloat y, GLfloat z)
{
    record("glScalef", {number(x), number(y), number(z)});
    glrecord::Matrix m = glrecord::identity;
    m.m[0] = x;
    m.m[5] = y;
    m.m[10] = z;
    glrecord::multiplyCurrent(m);
}

void glRotatef(GLfloat angle, GLfloat x, GLfloat y, GLfloat z)
{
    record("glRotatef", {number(angle), number(x), number(y), number(z)});
    // The axis need not have unit length, but it must not be zero, since its length is a divisor.
    double length = std::sqrt(double(x) * x + double(y) * y + double(z) * z);
    double ux = x / length, uy = y / length, uz = z / length;
    double a = angle * M_PI / 180, c = std::cos(a), s = std::sin(a), t = 1 - c;
    // Rotation by angle degrees about the unit axis, written column by column. For 90 degrees
    // about z, c is about 0 and s is 1, so (1, 0, 0) goes to (0, 1, 0).
    glrecord::Matrix m = {{t * ux * ux + c, t * ux * uy + s * uz, t * ux * uz - s * uy, 0,
                           t * ux * uy - s * uz, t * uy * uy + c, t * uy * uz + s * ux, 0,
                           t * ux * uz + s * uy, t * uy * uz - s * ux, t * uz * uz + c, 0, 0, 0, 0,
                           1}};
    glrecord::multiplyCurrent(m);
}

// ---- GLU ----------------------------------------------------------------

struct GLUquadric {
    GLenum style;
};

GLUquadric* gluNewQuadric(void)
{
    record("gluNewQuadric", {});
    // A fixed pool, so nothing needs freeing. The 65th call gives the first quadric again, and
    // reset does not restart the count.
    static GLUquadric quadrics[64];
    static int used = 0;
    return &quadrics[used++ % 64];
}

void gluDeleteQuadric(GLUquadric*)
{
    record("gluDeleteQuadric", {});
}

void gluQuadricDrawStyle(GLUquadric* quadric, GLenum style)
{
    quadric->style = style;
    record("gluQuadricDrawStyle", {glrecord::name(style)});
}

void gluCylinder(GLUquadric*, GLdouble base, GLdouble top, GLdouble height, GLint slices,
                 GLint stacks)
{
    record("gluCylinder",
           {number(base), number(top), number(height), number(slices), number(stacks)});
}

// ---- GLUT ---------------------------------------------------------------

void glutSolidTorus(double inner, double outer, GLint sides, GLint rings)
{
    record("glutSolidTorus", {number(inner), number(outer), number(sides), number(rings)});
}

void glutWireTorus(double inner, double outer, GLint sides, GLint rings)
{
    record("glutWireTorus", {number(inner), number(outer), number(sides), number(rings)});
}

void glutSolidSphere(double radius, GLint slices, GLint stacks)
{
    record("glutSolidSphere", {number(radius), number(slices), number(stacks)});
}

void glutWireSphere(double radius, GLint slices, GLint stacks)
{
    record("glutWireSphere", {number(radius), number(slices), number(stacks)});
}

void glutInit(int*, char**)
{
    record("glutInit", {});
}
void glutInitDisplayMode(unsigned int mode)
{
    record("glutInitDisplayMode", {number(mode)});
}
void glutInitWindowSize(int w, int h)
{
    record("glutInitWindowSize", {number(w), number(h)});
}
void glutInitWindowPosition(int x, int y)
{
    record("glutInitWindowPosition", {number(x), number(y)});
}

int glutCreateWindow(const char* title)
{
    record("glutCreateWindow", {std::string("\"") + title + "\""});
    return 1;
}

void glutSwapBuffers(void)
{
    record("glutSwapBuffers", {});
}

void glutPostRedisplay(void)
{
    // Counted but not logged, so it never shows up in calls().
    ++glrecord::state().redisplays;
}

void glutIdleFunc(void (*callback)(void))
{
    // A null callback is stored as well, which is how GLUT turns idling off.
    glrecord::state().idle = callback;
    record("glutIdleFunc", {callback ? "callback" : "null"});
}

} // extern "C"
