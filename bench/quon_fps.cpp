// quon_fps.cpp: frames per second of the Quon scene, solid and wire, and the
// share of a frame spent outside OpenGL.
//
// Built twice: quon_fps draws in a real 500 x 500 GLUT window; quon_fps_nogl
// links stand-ins that do nothing for every OpenGL, GLU and GLUT call, so it
// times only the scene's own work (state, matrices, the car's traversal).
// Run both in one go with bench/quon-fps.sh.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scene.h"

#ifndef QUON_NO_GL
#include <GL/freeglut.h>
#endif

static double secondsPerFrame(int style, int frames)
{
    drawStyle = style;
    cycleSpeed = -0.7f;
    onDisplay(); // the first frame reads the car
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        onIdle();
        onDisplay();
#ifndef QUON_NO_GL
        glFinish();
#endif
    }
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / frames;
}

int main(int argc, char** argv)
{
    int frames = argc > 1 ? atoi(argv[1]) : 600;
#ifndef QUON_NO_GL
    openSceneWindow(&argc, argv);
    glutReshapeFunc(onReshape);
    glutDisplayFunc(onDisplay);
    for (int i = 0; i < 10; ++i)
        glutMainLoopEvent();
    onReshape(500, 500);
    const char* kind = "gl";
#else
    const char* kind = "nogl";
#endif
    double solid = secondsPerFrame(STYLE_SOLID, frames);
    double wire = secondsPerFrame(STYLE_WIRE, frames);
    printf("%s solid %.6f wire %.6f\n", kind, solid, wire);
    return 0;
}
