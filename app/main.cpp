// main.cpp: Quon's entry point: the window and its callbacks.
//
// Controls:
//   space       start and stop the animation (the first press keeps it running)
//   w / q       speed the clock up / slow it down, and on to running backward
//   1 / 2       solid / wire-frame drawing
//   left drag   rotate the view
//   right drag  zoom
//   middle      back to the starting view
#include "scene.h"

int main(int argc, char** argv)
{
    openSceneWindow(&argc, argv);

    glutReshapeFunc(onReshape);
    glutDisplayFunc(onDisplay);
    glutKeyboardFunc(onKeyboard);
    glutMouseFunc(onMouse);
    glutMotionFunc(onMotion);
    glutIdleFunc(onIdle);

    glutMainLoop();
    return 0;
}
