// sky.cpp: the sun or moon crossing the sky, and the three ground tiers.
#include "scene.h"

void drawSkyBody(void)
{
    if (!(cycleAngle > -180 && cycleAngle < 0))
        return;
    if (isNight == 0)
        colour(1.7f, 0.7f, 0.7f);
    else
        colour(0.7f, 0.7f, 1.17f);
    glPushMatrix();
    {
        glRotatef(cycleAngle, 0, 0, 1);
        glTranslatef(-20, 0, 0);
        glutSolidSphere(2.0, 30, 30);
    }
    glPopMatrix();
}

// A closed tube of height 40 downward from the current frame, its second cap
// secondCap down; leaves the frame at the second cap.
static void drawTier(double radius, float secondCap)
{
    discByStyle(radius, 20);
    cylinder(radius, radius, 40, 20, 10);
    glTranslatef(0, 0, secondCap);
    discByStyle(radius, 20);
}

// Leaves the frame on the blue tier's second cap, where the track starts.
void drawGroundTiers(void)
{
    glTranslatef(0, -8.1f, 0);
    glRotatef(90, 1, 0, 0); // local +z points downward from here

    // Inner green tier, radius 60, from 0 to 40.
    colour(0.2f, 0.6f, 0.2f);
    drawTier(60, 40);

    // Outer green tier, radius 150, from 1 to 41.
    colour(0.2f, 0.6f, 0.2f);
    glTranslatef(0, 0, -39);
    drawTier(150, 40);

    // Blue tier, radius 100, from 0.9 to 40.9; its second cap sits inside
    // the tube at 30.9, where the track starts.
    colour(0.4f, 0.4f, 0.8f);
    glTranslatef(0, 0, -40.1f);
    drawTier(100, 30);
}
