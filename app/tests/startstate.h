// startstate.h: the scene state put back to its start, for the tests.
#pragma once

#include "scene.h"

inline void resetSceneState()
{
    drawStyle = STYLE_SOLID;
    viewZoom = 1.0f;
    viewRotX = viewRotY = viewRotZ = 0.0f;
    cycleAngle = 0.0f;
    cycleSpeed = 0.0f;
    isNight = 0;
    carPitchFlag = 0;
    animFlag = 0;
    mouseX = mouseY = 0;
    mouseButton = GLUT_LEFT_BUTTON;
    mouseState = GLUT_DOWN;
}
