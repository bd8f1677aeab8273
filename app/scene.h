// scene.h: the scene's state, its drawing vocabulary and its objects.
#pragma once

#include <GL/glu.h>
#include <GL/glut.h>

#define STYLE_SOLID 1
#define STYLE_WIRE 2

// ---- State: defined in state.cpp, set by resetSceneState at load ---------

extern int drawStyle;                      // STYLE_SOLID or STYLE_WIRE
extern float viewHalfSize;                 // half edge of the view cube
extern float viewZoom, zoomBase;           // zoom, and the base of its power law
extern float viewRotX, viewRotY, viewRotZ; // camera rotations, degrees
extern GLUquadric* sceneQuadric;           // every cylinder of a frame
extern float cycleAngle, cycleSpeed;       // the animation clock and its step
extern int isNight;                        // 0 day, 1 night
extern int carPitchFlag;                   // the car's pitch hysteresis
extern int animFlag;                       // the space key's toggle
extern int mouseX, mouseY;                 // last pointer position
extern int mouseButton, mouseState;        // last left/right press; 0 held, -1 released
extern float lampR, lampG, lampB;          // the lamp ring's colour

// Puts every variable above back to its initial value, except the quadric,
// which lives as long as the program.
void resetSceneState(void);

// ---- Window and callbacks -----------------------------------------------

// Sets GLUT up with the command line and opens the scene's window:
// double-buffered RGB without a depth buffer, 500 x 500 at (0, 0), titled
// "      Quon     ". Returns the window's GLUT number.
int openSceneWindow(int* argc, char** argv);

void onReshape(int width, int height);
void onDisplay(void);
void onKeyboard(unsigned char key, int x, int y);
void onMouse(int button, int state, int x, int y);
void onMotion(int x, int y);
void onIdle(void);

// ---- Rules of the callbacks, apart from GLUT ----------------------------

// What a callback asks of GLUT's idle callback.
enum IdleRequest { IDLE_KEEP, IDLE_START, IDLE_STOP };

// Applies a key to the state; tells what to do with the idle callback.
IdleRequest applyKey(unsigned char key);

// Applies a mouse event to the state; sets *redisplay when a frame is due.
IdleRequest applyMouse(int button, int state, int x, int y, bool* redisplay);

// Applies a pointer move to the state; returns whether a frame is due.
bool applyMotion(int x, int y);

// Advances the clock and runs the day/night cycle. Returns whether the
// background changes, with its colour in rgb.
bool applyIdle(float rgb[3]);

// The car's pitch for height offset s (in units of 38) and the hysteresis
// flag: updates *flag, returns whether to pitch, with the angle in *angle.
bool carPitch(double s, int* flag, float* angle);

// A lamp colour component from one value of rand(): 1.2 or 0.2.
float lampComponent(int value);

// ---- Scene objects, in drawing order ------------------------------------

void drawSkyBody(void);
void drawGroundTiers(void); // leaves the frame in which the track is built
void drawTrackAndCar(void);
void drawDrumRide(void);
void drawDrum(void);
void drawCupRide(void); // leaves its leading translation in force

// A ride's turntable of the given radius, 1 thick, its top 0.1 above the
// base: leaves the frame on its top, turned by 18 degrees.
void drawTurntable(double radius, bool wire);

enum CanopyVariant { CANOPY_DRUM, CANOPY_CUP_SOLID, CANOPY_CUP_WIRE };
void drawCanopy(CanopyVariant variant); // leaves the matrix moved

// ---- Drawing vocabulary -------------------------------------------------

inline void colour(float r, float g, float b)
{
    glColor3f(r, g, b);
}

inline void cylinder(double base, double top, double height, int slices, int stacks)
{
    gluCylinder(sceneQuadric, base, top, height, slices, stacks);
}

// A flat N-gon of radius r at z = 0: a torus with no tube.
inline void solidDisc(double r, int rings)
{
    glutSolidTorus(r, 0, 2, rings);
}
inline void wireDisc(double r, int rings)
{
    glutWireTorus(r, 0, 2, rings);
}
inline void discByStyle(double r, int rings)
{
    if (drawStyle == STYLE_SOLID)
        solidDisc(r, rings);
    else
        wireDisc(r, rings);
}
