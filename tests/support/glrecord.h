// glrecord.h: a recording stand-in for the OpenGL, GLU and GLUT calls that
// tarn and Quon make, linked in place of the real libraries.
#pragma once

#include <string>
#include <vector>

namespace glrecord {

// A 4 x 4 matrix in OpenGL's column-major order.
struct Matrix {
    double m[16];
    // The point (x, y, z) mapped through the matrix.
    void apply(double x, double y, double z, double out[3]) const;
};

struct Call {
    std::string text;  // the call with its arguments, "glVertex3fv(1, 2, 3)"
    Matrix modelview;  // the model-view matrix when the call was made
    int depth;         // model-view stack depth when the call was made
    unsigned int list; // the display list being compiled, or 0
};

// Forgets every call and resets the matrix stacks and the list names.
void reset();

// Makes glGenLists give 0, as OpenGL does when no names are left, until the
// next reset.
void refuseLists();

const std::vector<Call>& calls();

// The texts of the recorded calls, in order.
std::vector<std::string> texts();

// The recorded calls whose text starts with prefix.
std::vector<Call> named(const std::string& prefix);

// The current model-view matrix and stack depth.
const Matrix& modelview();
int depth();

// The idle callback last registered, and how many redisplays were asked for.
void (*idleFunc())(void);
int redisplays();

} // namespace glrecord
