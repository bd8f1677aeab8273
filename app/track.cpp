// track.cpp: the hump track and the car that rides it.
#include <cmath>

#include "scene.h"
#include "tarn/tarn.h"

// Read at the first frame, so that a missing file ends the process there,
// and drawn from memory on every frame after it.
static TarnModel* carModel = nullptr;

bool carPitch(double s, int* flag, float* angle)
{
    if (*flag == 0 && s > 0.98) {
        *flag = 1;
        return false;
    }
    if (*flag == 1 && s < -0.98) {
        *flag = 0;
        return false;
    }
    double a;
    if (*flag == 1 && s > 0.9 && s < 0.98)
        a = (100 * s - 90) * 6 - 50;
    else if (*flag == 0 && s > -0.98 && s < -0.9)
        a = (100 * s + 90) * 6 + 50;
    else if (*flag == 0 && s > 0.9 && s < 0.98)
        a = 50 - (100 * s - 90) * 6;
    else if (*flag == 1 && s > -0.98 && s < -0.9)
        a = -50 - (100 * s + 90) * 6;
    else if (*flag == 1 && s < 0.9)
        a = -50;
    else if (*flag == 0 && s > -0.9)
        a = 50;
    else
        return false;
    *angle = static_cast<float>(a);
    return true;
}

// The car at the clock's place on the ring, s (in units of 38) above the
// track's middle height, pitched with the climbs and descents.
static void drawCar(double s)
{
    glPushMatrix();
    {
        glRotatef(cycleAngle, -1, 0, 0);
        glTranslatef(38 * s, 0, 0);
        glTranslatef(40, 80, 0);
        colour(1, 0, 0);
        glPushMatrix();
        {
            float angle;
            if (carPitch(s, &carPitchFlag, &angle))
                glRotatef(angle, 0, 1, 0);
            glRotatef(90, 0, 1, 0);
            if (!carModel)
                carModel = tarnReadOBJ("data/data.obj");
            tarnDraw(carModel, MODEL_WIRE);
        }
        glPopMatrix();
    }
    glPopMatrix();
}

// The ring of 360 cylinders. The offsets add up from pass to pass to about
// 38.2 sin(k / 19.1), and to almost nothing over the whole ring, which
// closes. Leaves the matrix moved around the ring.
static void drawRing(void)
{
    for (float k = 0; k < 360; k += 1) {
        colour(1, 0.6f, 0);
        glTranslatef(2 * std::cos(k / 19.1), 0, 0);
        glRotatef(1, 1, 0, 0);
        glPushMatrix();
        {
            glTranslatef(40, 80, 0);
            cylinder(10, 10, 4, 10, 1);
        }
        glPopMatrix();
    }
}

void drawTrackAndCar(void)
{
    // Degrees divided by 19.1 and used as radians: three humps per turn.
    double s = -std::sin(cycleAngle / 19.1);

    glPushMatrix();
    {
        glRotatef(90, 0, 1, 0); // local x points upward: the ring's axis
        glPushMatrix();
        {
            drawCar(s);
            drawRing();
        }
        glPopMatrix();
    }
    glPopMatrix();
}
