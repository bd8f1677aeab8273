// nullgl.cpp: OpenGL, GLU and GLUT calls of the scene that do nothing.
#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/glut.h>

extern "C" {
// Lets the scene's drawing code link and run without a display or driver, with every drawing call
// costing next to nothing. Functions that return a value give a fixed one, and no state is kept
// between calls, so their order and arguments make no difference.
void glBegin(GLenum) {}
void glEnd(void) {}
void glVertex3fv(const GLfloat*) {}
void glNormal3fv(const GLfloat*) {}
void glTexCoord2fv(const GLfloat*) {}
void glColor3fv(const GLfloat*) {}
void glColor3f(GLfloat, GLfloat, GLfloat) {}
void glMaterialfv(GLenum, GLenum, const GLfloat*) {}
void glMaterialf(GLenum, GLenum, GLfloat) {}
void glEnable(GLenum) {}
void glDisable(GLenum) {}
GLboolean glIsEnabled(GLenum)
{
    // Fixed, so a capability reads as disabled even right after glEnable.
    return GL_FALSE;
}
GLuint glGenLists(GLsizei)
{
    // Non-zero, because 0 means that no list names were left. Every call gives the same name, so
    // lists can't be told apart by it.
    return 1;
}
void glNewList(GLuint, GLenum) {}
void glEndList(void) {}
void glClear(GLbitfield) {}
void glClearColor(GLclampf, GLclampf, GLclampf, GLclampf) {}
void glViewport(GLint, GLint, GLsizei, GLsizei) {}
void glFlush(void) {}
void glMatrixMode(GLenum) {}
void glLoadIdentity(void) {}
void glOrtho(GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble) {}
void glPushMatrix(void) {}
void glPopMatrix(void) {}
void glTranslatef(GLfloat, GLfloat, GLfloat) {}
void glScalef(GLfloat, GLfloat, GLfloat) {}
void glRotatef(GLfloat, GLfloat, GLfloat, GLfloat) {}
struct GLUquadric {
    int unused;
};
GLUquadric* gluNewQuadric(void)
{
    // One static object shared by all callers: the pointer is never null and must not be freed.
    static GLUquadric quadric;
    return &quadric;
}
void gluQuadricDrawStyle(GLUquadric*, GLenum) {}
void gluCylinder(GLUquadric*, GLdouble, GLdouble, GLdouble, GLint, GLint) {}
void glutSolidTorus(double, double, GLint, GLint) {}
void glutWireTorus(double, double, GLint, GLint) {}
void glutSolidSphere(double, GLint, GLint) {}
void glutWireSphere(double, GLint, GLint) {}
void glutInit(int*, char**) {}
void glutInitDisplayMode(unsigned int) {}
void glutInitWindowSize(int, int) {}
void glutInitWindowPosition(int, int) {}
int glutCreateWindow(const char*)
{
    return 1;
}
void glutSwapBuffers(void) {}
void glutPostRedisplay(void) {}
void glutIdleFunc(void (*)(void)) {}
}
