// canopy.cpp: what both rides share: the turntable, and the cone roof with
// its lamp ring, pole and spire.
#include <cstdlib>

#include "scene.h"

// The division is between integers, so it gives 1 when value % 3 is 0 and 0 for remainders 1 and
// 2: 6 gives 1.2, 7 and 8 give 0.2. The value must not be negative, since -1 would make the
// divisor 0; rand() keeps to that.
float lampComponent(int value)
{
    return 1 / (value % 3 + 1) + 0.2f;
}

static void disc(double radius, bool wire)
{
    if (wire)
        wireDisc(radius, 10);
    else
        solidDisc(radius, 10);
}

void drawTurntable(double radius, bool wire)
{
    glTranslatef(0, 0, -1.1f);
    colour(0.5f, 0.5f, 0.8f);
    cylinder(radius, radius, 1, 10, 5);
    colour(0.2f, 0.8f, 0.8f);
    // The ten-sided cylinder has a corner on the y axis and the disc one on the x axis; half a
    // side, 18 degrees, lines them up.
    glRotatef(18, 0, 0, 1);
    disc(radius, wire);
    glTranslatef(0, 0, 1);
    disc(radius, wire);
}

static void drawLampRing(bool wire)
{
    for (int i = 1; i <= 13; ++i) {
        if (i % 2 == 0)
            colour(lampR, lampG, lampB);
        else
            colour(lampG, lampB, lampR);
        // Not undone: thirteen steps of 30 degrees, the last lamp on the first.
        glRotatef(30, 0, 0, 1);
        glPushMatrix();
        {
            glTranslatef(0, 15, 0);
            glRotatef(3 * cycleAngle, 0, 0, 1);
            if (wire)
                glutWireSphere(1, 10, 10);
            else
                glutSolidSphere(1, 10, 10);
        }
        glPopMatrix();
    }
}

void drawCanopy(CanopyVariant variant)
{
    colour(0.6f, 0.1f, 0.9f);
    glTranslatef(0, 0, -22);
    cylinder(1, 16, 5, 12, variant == CANOPY_CUP_WIRE ? 21 : 1);
    colour(0.1f, 0.1f, 0.6f);
    glRotatef(15, 0, 0, 1);
    cylinder(0.98, 15.98, 5, 12, 21);
    glPushMatrix();
    {
        glTranslatef(0, 0, 6);
        // Drawn anew for each canopy, so the lamps change colour with every frame, even while the
        // clock stands still.
        lampR = lampComponent(rand());
        lampG = lampComponent(rand());
        lampB = lampComponent(rand());
        drawLampRing(variant == CANOPY_CUP_WIRE);
    }
    glPopMatrix();
    colour(0.5f, 0.5f, 0.8f);
    // Runs from z = -22 to -1 in the frame the caller handed over.
    cylinder(1, 1, 21, 10, 21);
    colour(0, 0, 1);
    glTranslatef(0, 0, -2);
    cylinder(0, 1, 2, 10, 3);
}
