// state.cpp: the scene's state with its initial values.
#include "scene.h"

int drawStyle = STYLE_SOLID;
float viewHalfSize = 20.0f;
float viewZoom = 1.0f;
float zoomBase = 1.01f;
float viewRotX = 0.0f, viewRotY = 0.0f, viewRotZ = 0.0f;
GLUquadric* sceneQuadric = nullptr;
float cycleAngle = 0.0f;
float cycleSpeed = 0.0f;
int isNight = 0;
int carPitchFlag = 0;
int animFlag = 0;
int mouseX = 0, mouseY = 0;
// As if the left button were held: a first drag of any button rotates.
int mouseButton = GLUT_LEFT_BUTTON;
int mouseState = GLUT_DOWN;
float lampR = 0.0f, lampG = 0.0f, lampB = 0.0f;
