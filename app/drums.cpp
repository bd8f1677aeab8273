// drums.cpp: the drum ride, with four drums spinning around a hub.
#include "scene.h"

// Draws one drum along the x axis of the caller's frame, from 10 to 14 units out, and leaves the
// matrix as it found it, so drawDrums can place it by rotation alone.
void drawDrum(void)
{
    glPushMatrix();
    glPushMatrix();
    {
        glTranslatef(10, 0, 0);
        glRotatef(90, 0, 1, 0); // the drum's axis along its direction
        glRotatef(19, 0, 0, 1);
        colour(0.6f, 0, 0);
        cylinder(6, 6, 4, 16, 6);
        colour(1, 0, 0);
        solidDisc(6, 10);
        glTranslatef(0, 0, 4);
        solidDisc(6, 10);
    }
    glPopMatrix();
    glPopMatrix();
}

static void drawDrums(void)
{
    glPushMatrix();
    {
        // There is no depth buffer: the drawing order alone decides.
        glEnable(GL_DEPTH_TEST);
        glRotatef(150, 0, 0, 1);
        glPushMatrix();
        {
            glTranslatef(2, 0, -7.02f); // the hub
            for (int j = 0; j < 4; ++j) {
                // Outside the inner push, so the quarter turns add up: the drums sit at 90, 180,
                // 270 and 360 degrees around the hub.
                glRotatef(90, 0, 0, 1);
                glPushMatrix();
                {
                    // Neighbouring drums roll in opposite directions: at a clock angle of 10, by
                    // +50 and -50 degrees.
                    glRotatef(j % 2 == 0 ? 5 * cycleAngle : -5 * cycleAngle, 1, 0, 0);
                    drawDrum();
                }
                glPopMatrix();
            }
        }
        glPopMatrix();
    }
    glPopMatrix();
}

void drawDrumRide(void)
{
    glPushMatrix();
    {
        glRotatef(90, 1, 0, 0); // local +z points downward from here
        glTranslatef(35, 0, 5);
        colour(0.6f, 0.6f, 0.4f);
        glPushMatrix();
        {
            cylinder(23, 23, 3, 10, 6);
            glRotatef(18, 0, 0, 1);
            if (drawStyle == STYLE_SOLID) {
                solidDisc(23, 10);
                glTranslatef(0, 0, 3);
                solidDisc(23, 10);
            } else {
                wireDisc(20, 10);
                glTranslatef(0, 0, 3);
                wireDisc(20, 10);
            }
        }
        glPopMatrix();
        if (drawStyle == STYLE_SOLID) {
            // Comes after the base's pop, so the base stands still while drums, turntable and
            // canopy turn together.
            glRotatef(cycleAngle, 0, 0, 1);
            drawDrums();
            // Drops the turntable's shift and 18 degree turn, so the canopy is placed from the
            // base's frame.
            glPushMatrix();
            {
                drawTurntable(20, false);
            }
            glPopMatrix();
            drawCanopy(CANOPY_DRUM);
        }
    }
    glPopMatrix();
}
