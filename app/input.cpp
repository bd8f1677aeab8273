// input.cpp: keyboard, mouse and motion controls, and the animation clock.
#include <cmath>

#include "scene.h"

static void setRgb(float rgb[3], float r, float g, float b)
{
    rgb[0] = r;
    rgb[1] = g;
    rgb[2] = b;
}

// IDLE_KEEP makes no GLUT call at all, so whatever idle callback is registered stays. A null
// callback stops the animation.
static void request(IdleRequest idle)
{
    if (idle == IDLE_START)
        glutIdleFunc(onIdle);
    else if (idle == IDLE_STOP)
        glutIdleFunc(nullptr);
}

// Changes only the state and returns the idle request, which lets the rules run without a GLUT
// window; onKeyboard passes the request on.
IdleRequest applyKey(unsigned char key)
{
    switch (key) {
    case ' ':
        animFlag = animFlag == 0 ? 1 : 0;
        return animFlag ? IDLE_START : IDLE_STOP;
    case '1':
        drawStyle = STYLE_SOLID;
        break;
    case '2':
        drawStyle = STYLE_WIRE;
        break;
    // The sums are taken in double and stored as float, so "w" then "q"
    // leaves a speed a hair from 0.
    case 'q':
        // The day and night cycle advances on negative angles, so this key moves the speed toward
        // or past zero, against the cycle.
        cycleSpeed = cycleSpeed + 0.2;
        break;
    case 'w':
        cycleSpeed = cycleSpeed - 0.2;
        break;
    default:
        break;
    }
    return IDLE_KEEP;
}

IdleRequest applyMouse(int button, int state, int x, int y, bool* redisplay)
{
    *redisplay = true;
    if (button == GLUT_LEFT_BUTTON || button == GLUT_RIGHT_BUTTON) {
        if (state == GLUT_DOWN) {
            mouseState = state;
            mouseButton = button;
            mouseX = x;
            mouseY = y;
            // A running animation pauses during the drag and resumes on release; with animFlag 0
            // the idle callback is left as it is.
            return animFlag == 1 ? IDLE_STOP : IDLE_KEEP;
        }
        if (state == GLUT_UP) {
            // Either button's release ends the drag, whichever one began it; mouseButton keeps its
            // value.
            mouseState = -1;
            return animFlag == 1 ? IDLE_START : IDLE_KEEP;
        }
    }
    if (button == GLUT_MIDDLE_BUTTON && state == GLUT_DOWN) {
        // The drag state stays: a drag in progress goes on after the reset.
        viewRotZ = viewRotY = viewRotX = 0;
        viewZoom = 1.0f;
        return IDLE_KEEP;
    }
    *redisplay = false;
    return IDLE_KEEP;
}

// Works in increments: each accepted move is measured from the last one, then becomes the new
// anchor. Ten pixels turn the view by one degree, or scale the zoom by zoomBase, so 20 pixels up
// multiply it by zoomBase squared. A refused move leaves the anchor alone.
bool applyMotion(int x, int y)
{
    if (mouseButton == GLUT_LEFT_BUTTON && mouseState == 0) {
        viewRotY = viewRotY - (mouseX - x) / 10.0;
        viewRotX = viewRotX - (mouseY - y) / 10.0;
    } else if (mouseButton == GLUT_RIGHT_BUTTON && mouseState == 0) {
        if (y != mouseY)
            viewZoom = std::pow(static_cast<double>(zoomBase), (mouseY - y) / 10.0) * viewZoom;
    } else {
        return false;
    }
    mouseX = x;
    mouseY = y;
    return true;
}

// Writes rgb only when it returns true. By day at -200 it sets the first colour, then those for
// -90 and -180, and the last one stands.
bool applyIdle(float rgb[3])
{
    cycleAngle = cycleAngle + cycleSpeed;

    // Each test overrides the colour of the ones before it; all are strict.
    bool changed = false;
    if (cycleAngle < 0 && isNight == 0) {
        setRgb(rgb, 0.9f, 0.8f, 0.8f);
        changed = true;
    }
    // The quarters past -90, -180 and -270: by night, then by day.
    static const float quarters[3][2][3] = {
        {{0.4f, 0.4f, 0.8f}, {0.9f, 0.7f, 0.7f}},
        {{0.2f, 0.2f, 0.5f}, {0.9f, 0.5f, 0.5f}},
        {{0.2f, 0.2f, 0.3f}, {0.6f, 0.4f, 0.4f}},
    };
    for (int q = 0; q < 3; ++q)
        if (cycleAngle < -90.0f * (q + 1)) {
            const float* c = quarters[q][isNight ? 0 : 1];
            setRgb(rgb, c[0], c[1], c[2]);
            changed = true;
        }
    if (cycleAngle < -360) {
        if (isNight == 1) {
            isNight = 0;
            setRgb(rgb, 0.9f, 0.8f, 0.8f);
        } else {
            isNight = 1;
            setRgb(rgb, 0.5f, 0.5f, 1.75f);
        }
        changed = true;
        // Starts the next cycle just above 0, where no colour test fires, and drops any overshoot:
        // -1000 also becomes 0.2.
        cycleAngle = 0.2f;
    }
    return changed;
}

void onKeyboard(unsigned char key, int, int)
{
    request(applyKey(key));
    glutPostRedisplay();
}

void onMouse(int button, int state, int x, int y)
{
    // Needs no initial value, because applyMouse writes it on every path.
    bool redisplay;
    request(applyMouse(button, state, x, y, &redisplay));
    if (redisplay)
        glutPostRedisplay();
}

void onMotion(int x, int y)
{
    if (applyMotion(x, y))
        glutPostRedisplay();
}

void onIdle(void)
{
    float rgb[3];
    // The new clear colour shows when onDisplay next clears the window, hence the redisplay
    // request that follows.
    if (applyIdle(rgb))
        glClearColor(rgb[0], rgb[1], rgb[2], 0.0f);
    glutPostRedisplay();
}
