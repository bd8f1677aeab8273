// cups.cpp: the cup ride, turning with three spinning cups.
#include "scene.h"

// Expects the frame of the base, already turning with the clock. The cups are drawn inside a
// matched push and pop, but the turntable and canopy leave the matrix moved, so the canopy stands
// on the turntable's final frame and drawCupRide's last pop undoes both.
static void drawSolidUpperRide(void)
{
    glPushMatrix();
    {
        for (int i = 1; i <= 3; ++i) {
            // There is no depth buffer: the drawing order alone decides.
            glEnable(GL_DEPTH_TEST);
            glRotatef(120, 0, 0, 1);
            glPushMatrix();
            {
                // With the 1.9 below, the cup's floor lies at z = -1.12, just above the
                // turntable's face at -1.1, as negative z is up here.
                glTranslatef(0, 8, -3.02f);
                // Relative to the turning ride, so a clock angle of 10 spins the cup by 30 about
                // its own axis.
                glRotatef(3 * cycleAngle, 0, 0, 1);
                glTranslatef(0, 0, 1.9f);
                colour(0.7f, 0.7f, 0.1f);
                solidDisc(3, 10);
                glRotatef(18, 0, 0, 1);
                glTranslatef(0, 0, -2);
                colour(0.95f, 0.95f, 0.1f);
                cylinder(6, 3, 2, 10, 10);
                colour(0.88f, 0.85f, 0.2f);
                // A second shell, 0.02 narrower, gives the inside of the cup its own colour.
                cylinder(5.98, 2.98, 2, 10, 10);
                glTranslatef(0, 0, -3);
                colour(1, 1, 0.15f);
                cylinder(6, 6, 3, 10, 10);
                colour(0.9f, 0.9f, 0.2f);
                cylinder(5.98, 5.98, 3, 10, 10);
            }
            glPopMatrix();
        }
    }
    glPopMatrix();

    drawTurntable(15, false);
    drawCanopy(CANOPY_CUP_SOLID);
}

// The counterpart for wire frames: one colour and no inner shells, with the cup's floor at z =
// -1.02.
static void drawWireUpperRide(void)
{
    glPushMatrix();
    {
        for (int i = 1; i <= 3; ++i) {
            glRotatef(120, 0, 0, 1);
            glPushMatrix();
            {
                colour(1.2f, 0.5f, 0.5f);
                glTranslatef(0, 8, -3.02f);
                glRotatef(3 * cycleAngle, 0, 0, 1);
                glTranslatef(0, 0, 2);
                wireDisc(3, 10);
                glRotatef(18, 0, 0, 1);
                glTranslatef(0, 0, -2);
                cylinder(6, 3, 2, 10, 10);
                glTranslatef(0, 0, -3);
                cylinder(6, 6, 3, 10, 10);
            }
            glPopMatrix();
        }
    }
    glPopMatrix();

    drawTurntable(15, true);
    drawCanopy(CANOPY_CUP_WIRE);
}

void drawCupRide(void)
{
    glTranslatef(-35, 0, 0); // stays in force to the end of the frame
    glPushMatrix();
    {
        glRotatef(cycleAngle, 0, 1, 0);
        glTranslatef(0, -5, 0);
        glRotatef(90, 1, 0, 0); // local +z points downward from here
        colour(0.6f, 0.6f, 0.4f);
        // Limits the counter-turn to the base; after the pop the upper ride still has the turn by
        // cycleAngle.
        glPushMatrix();
        {
            glRotatef(cycleAngle, 0, 0, 1); // undoes the turn above: the base stands still
            cylinder(20, 20, 3, 10, 6);
            glRotatef(18, 0, 0, 1);
            discByStyle(20, 10);
            glTranslatef(0, 0, 3);
            discByStyle(20, 10);
        }
        glPopMatrix();
        if (drawStyle == STYLE_SOLID)
            drawSolidUpperRide();
        else
            drawWireUpperRide();
    }
    glPopMatrix();
}
