// state.cpp: the scene's state and the one place that gives its initial values.
#include "scene.h"

int drawStyle;
float viewHalfSize;
float viewZoom;
float zoomBase;
float viewRotX, viewRotY, viewRotZ;
GLUquadric* sceneQuadric = nullptr;
float cycleAngle;
float cycleSpeed;
int isNight;
int carPitchFlag;
int animFlag;
int mouseX, mouseY;
int mouseButton, mouseState;
float lampR, lampG, lampB;

void resetSceneState(void)
{
    drawStyle = STYLE_SOLID;
    viewHalfSize = 20.0f;
    viewZoom = 1.0f;
    zoomBase = 1.01f;
    viewRotX = viewRotY = viewRotZ = 0.0f;
    cycleAngle = 0.0f;
    cycleSpeed = 0.0f;
    isNight = 0;
    carPitchFlag = 0;
    animFlag = 0;
    mouseX = mouseY = 0;
    // As if the left button were held: a first drag of any button rotates.
    mouseButton = GLUT_LEFT_BUTTON;
    mouseState = GLUT_DOWN;
    lampR = lampG = lampB = 0.0f;
}

// The program starts from the same state as every test case.
[[maybe_unused]] static const bool loaded = (resetSceneState(), true);
