// frame.cpp: the window, its projection and the frame that draws every
// scene object.
#include "scene.h"

int openSceneWindow(int* argc, char** argv)
{
    glutInit(argc, argv);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGB);
    glutInitWindowSize(500, 500);
    glutInitWindowPosition(0, 0);
    return glutCreateWindow("      Quon     "); // six blanks, the word, five blanks
}

void onReshape(int width, int height)
{
    glClearColor(0.75f, 0.75f, 0.75f, 0.0f);
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    float s = viewHalfSize;
    glOrtho(-s, s, -s, s, -s, s);
    glMatrixMode(GL_MODELVIEW);
}

void onDisplay(void)
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    glRotatef(viewRotX, 1, 0, 0);
    glRotatef(viewRotY, 0, 1, 0);
    glRotatef(viewRotZ, 0, 0, 1);
    glScalef(viewZoom, viewZoom, viewZoom);

    // One quadric for the life of the program; only its style changes.
    if (!sceneQuadric)
        sceneQuadric = gluNewQuadric();
    gluQuadricDrawStyle(sceneQuadric, drawStyle == STYLE_WIRE ? GLU_LINE : GLU_FILL);

    drawSkyBody();

    float k = viewZoom / 6;
    glScalef(k, k, k);
    glPushMatrix();
    {
        drawGroundTiers();
        drawTrackAndCar();
    }
    glPopMatrix();
    drawDrumRide();
    drawCupRide();

    glFlush();
    glutSwapBuffers();
}
