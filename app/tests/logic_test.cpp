// logic_test.cpp: the pitch rule, the clock, the key and mouse tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "glrecord.h"
#include "scene.h"

namespace {

// Runs carPitch over a table of offsets and flags, checking the return value, the flag it leaves
// and the angle. The flag belongs to the input: 0.94 expects -26 with flag 1 but +26 with flag 0.
TEST(CarPitch, RowsInOrderWithStrictEdges)
{
    struct Case {
        double s;
        int flag;
        bool pitched;
        double angle;
        int flagAfter;
    };
    // The edge rows come in pairs around a threshold. With flag 1, exactly 0.9 expects no pitch
    // while 0.9 + 1e-9 expects -50, so a comparison changed from strict to inclusive fails here.
    const Case cases[] = {
        // one case per row
        {0.99, 0, false, 0, 1},
        {-0.99, 1, false, 0, 0},
        {0.94, 1, true, -26, 1},
        {-0.94, 0, true, 26, 0},
        {0.94, 0, true, 26, 0},
        {-0.94, 1, true, -26, 1},
        {0.5, 1, true, -50, 1},
        {0.0, 0, true, 50, 0},
        // edges: every comparison is strict
        {0.98, 0, true, 50, 0},
        {-0.9, 0, false, 0, 0},
        {0.9, 1, false, 0, 1},
        {0.98, 1, false, 0, 1},
        {-0.98, 0, false, 0, 0},
        {-0.98, 1, true, -50, 1},
        {0.9 + 1e-9, 1, true, -50, 1},
        {0.98 - 1e-9, 1, true, -2, 1},
        {-0.9 - 1e-9, 0, true, 50, 0},
        {-0.98 + 1e-9, 0, true, 2, 0},
        {0.9 + 1e-9, 0, true, 50, 0},
        {-0.98 + 1e-9, 1, true, -2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("s " + std::to_string(c.s) + ", flag " + std::to_string(c.flag));
        // A copy, because carPitch updates the flag through the pointer and the table is const.
        int flag = c.flag;
        // A marker outside the table's angles; finding it intact proves that a call without pitch
        // wrote nothing.
        float angle = 1234;
        EXPECT_EQ(carPitch(c.s, &flag, &angle), c.pitched);
        EXPECT_EQ(flag, c.flagAfter);
        if (c.pitched)
            EXPECT_NEAR(angle, c.angle, 1e-5);
        else
            EXPECT_EQ(angle, 1234) << "no pitch leaves the angle alone";
    }
}

// One idle call from a clock state: whether the background changes, to what.
struct Idle {
    bool changed;
    float rgb[3];
};

// Resets everything first, so no earlier case leaks in. The new angle and night flag stay in the
// globals, where the caller checks them after the call.
Idle idleFrom(float angle, float speed, int night)
{
    resetSceneState();
    cycleAngle = angle;
    cycleSpeed = speed;
    isNight = night;
    // No colour of the cycle has a negative component, so -1 marks an rgb that applyIdle did not
    // write.
    Idle idle = {false, {-1, -1, -1}};
    idle.changed = applyIdle(idle.rgb);
    return idle;
}

TEST(Clock, BackgroundByQuarterWithStrictThresholds)
{
    struct Case {
        float angle, speed;
        int night;
        bool changed;
        // Compared only when changed is true; the zeros in the other rows are fillers.
        float r, g, b;
        float angleAfter;
        int nightAfter;
    };
    // The angle tested is the start plus one step of speed. Rows at exactly -90, -180, -270 and
    // -360 expect the colour of the quarter before, and the rows just past them the next one.
    const Case cases[] = {
        {0, 0, 0, false, 0, 0, 0, 0, 0},
        {0, -0.2f, 0, true, 0.9f, 0.8f, 0.8f, -0.2f, 0},
        {-90, 0, 0, true, 0.9f, 0.8f, 0.8f, -90, 0},
        {-90.5f, 0, 0, true, 0.9f, 0.7f, 0.7f, -90.5f, 0},
        {-180, 0, 0, true, 0.9f, 0.7f, 0.7f, -180, 0},
        {-180.5f, 0, 0, true, 0.9f, 0.5f, 0.5f, -180.5f, 0},
        {-270, 0, 0, true, 0.9f, 0.5f, 0.5f, -270, 0},
        {-300, 0, 0, true, 0.6f, 0.4f, 0.4f, -300, 0},
        {-360, 0, 0, true, 0.6f, 0.4f, 0.4f, -360, 0},
        {-360.5f, 0, 0, true, 0.5f, 0.5f, 1.75f, 0.2f, 1},
        // at night the first quarter keeps whatever colour there is
        {-45, 0, 1, false, 0, 0, 0, -45, 1},
        {-90, 0, 1, false, 0, 0, 0, -90, 1},
        {-100, 0, 1, true, 0.4f, 0.4f, 0.8f, -100, 1},
        {-200, 0, 1, true, 0.2f, 0.2f, 0.5f, -200, 1},
        {-300, 0, 1, true, 0.2f, 0.2f, 0.3f, -300, 1},
        {-361, 0, 1, true, 0.9f, 0.8f, 0.8f, 0.2f, 0},
        // a step over 360 passes every threshold at once; the wrap wins
        {0, -400, 0, true, 0.5f, 0.5f, 1.75f, 0.2f, 1},
        {-10, -1000, 1, true, 0.9f, 0.8f, 0.8f, 0.2f, 0},
        // a positive speed runs the clock backward and fires nothing
        {0, 0.2f, 0, false, 0, 0, 0, 0.2f, 0},
        {5000, 400, 1, false, 0, 0, 0, 5400, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("angle " + std::to_string(c.angle) + ", speed " + std::to_string(c.speed) +
                     ", night " + std::to_string(c.night));
        Idle idle = idleFrom(c.angle, c.speed, c.night);
        EXPECT_EQ(idle.changed, c.changed);
        // Without a change rgb still holds the -1 markers, which would not match the row's zeros.
        if (c.changed) {
            EXPECT_FLOAT_EQ(idle.rgb[0], c.r);
            EXPECT_FLOAT_EQ(idle.rgb[1], c.g);
            EXPECT_FLOAT_EQ(idle.rgb[2], c.b);
        }
        EXPECT_FLOAT_EQ(cycleAngle, c.angleAfter);
        EXPECT_EQ(isNight, c.nightAfter);
    }
}

// Counts calls between flips at one degree per call. Call 360 reaches exactly -360, which is not
// yet past the limit, so call 361 flips. The restart at 0.2 gives -359.8 after 360 more calls and
// -360.8 on the next, call 722.
TEST(Clock, DayTurnsToNightAndBackEvery361Steps)
{
    resetSceneState();
    cycleSpeed = -1;
    int flips[3] = {0, 0, 0};
    int count = 0;
    // The bound on count keeps writes inside flips. A third flip would come on call 1083, so 800
    // calls leave room for exactly two.
    for (int call = 1; call <= 800 && count < 3; ++call) {
        int before = isNight;
        float rgb[3];
        applyIdle(rgb);
        if (isNight != before)
            flips[count++] = call;
    }
    // From 0 the clock passes -360 on call 361; from 0.2 on call 361 again.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(flips[0], 361);
    EXPECT_EQ(flips[1], 722);
    EXPECT_EQ(isNight, 0);
}

TEST(Clock, IdleCallbackSetsTheColourAndAsksForAFrame)
{
    resetSceneState();
    glrecord::reset();
    // Two calls reach -50 and -100, one in each of the first two quarters, so two different
    // colours are expected.
    cycleSpeed = -50;
    onIdle();
    onIdle();
    // The texts are the float values in nine digits: 0.9f is stored as 0.899999976. The final 0 is
    // the alpha that onIdle passes.
    EXPECT_EQ(glrecord::texts(), (std::vector<std::string>{"glClearColor(0.899999976, "
                                                           "0.800000012, 0.800000012, 0)",
                                                           "glClearColor(0.899999976, "
                                                           "0.699999988, 0.699999988, 0)"}));
    EXPECT_EQ(glrecord::redisplays(), 2);
}

// Each key starts from a fresh state and must return IDLE_KEEP. Capitals, an unassigned digit and
// 0xff must change nothing.
TEST(Keyboard, KeysChangeTheStateByExactCharacter)
{
    struct Case {
        unsigned char key;
        int style;
        float speed;
    };
    const Case cases[] = {
        {'1', STYLE_SOLID, 0},     {'2', STYLE_WIRE, 0},  {'q', STYLE_SOLID, 0.2f},
        {'w', STYLE_SOLID, -0.2f}, {'Q', STYLE_SOLID, 0}, {'W', STYLE_SOLID, 0},
        {'x', STYLE_SOLID, 0},     {'3', STYLE_SOLID, 0}, {0xff, STYLE_SOLID, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("key ") + std::to_string(c.key));
        resetSceneState();
        EXPECT_EQ(applyKey(c.key), IDLE_KEEP);
        EXPECT_EQ(drawStyle, c.style);
        EXPECT_FLOAT_EQ(cycleSpeed, c.speed);
        EXPECT_EQ(animFlag, 0);
    }
    // "2" then "1" come back to solid; speeds add up in double, stored as float
    resetSceneState();
    applyKey('2');
    applyKey('1');
    EXPECT_EQ(drawStyle, STYLE_SOLID);
    applyKey('w');
    applyKey('q');
    // -0.2 stored as a float is about -0.200000003, and adding 0.2 in double leaves about -3e-9
    // instead of 0.
    EXPECT_NE(cycleSpeed, 0.0f);
    EXPECT_NEAR(cycleSpeed, -3e-9, 1e-9);
}

// Four presses give four redisplay requests but two glutIdleFunc calls, since just the two spaces
// ask for a change of the idle callback.
TEST(Keyboard, SpaceTogglesTheAnimationAndEveryKeyAsksForAFrame)
{
    resetSceneState();
    glrecord::reset();
    onKeyboard(' ', 0, 0);
    EXPECT_EQ(animFlag, 1);
    EXPECT_EQ(glrecord::idleFunc(), onIdle) << "the first press keeps it running";
    onKeyboard(' ', 0, 0);
    EXPECT_EQ(animFlag, 0);
    EXPECT_EQ(glrecord::idleFunc(), nullptr);
    onKeyboard('z', 0, 0);
    onKeyboard('1', 0, 0);
    EXPECT_EQ(glrecord::named("glutIdleFunc").size(), 2u);
    EXPECT_EQ(glrecord::redisplays(), 4);
}

// One sequence of events on shared state: each step starts from the anchor, angles and zoom that
// the step before left, so the order matters.
TEST(Mouse, LeftDragRotatesRightDragZooms)
{
    resetSceneState();
    bool redisplay = false;
    applyMouse(GLUT_LEFT_BUTTON, GLUT_DOWN, 100, 100, &redisplay);
    EXPECT_TRUE(redisplay);
    EXPECT_TRUE(applyMotion(130, 150)); // 30 right, 50 down
    EXPECT_FLOAT_EQ(viewRotY, 3);
    EXPECT_FLOAT_EQ(viewRotX, 5);
    EXPECT_EQ(mouseX, 130);
    EXPECT_EQ(mouseY, 150);
    applyMouse(GLUT_LEFT_BUTTON, GLUT_UP, 130, 150, &redisplay);
    EXPECT_EQ(mouseState, -1);
    EXPECT_FALSE(applyMotion(0, 0)) << "no drag after the release";
    // The refused move to (0, 0) must not shift the anchor.
    EXPECT_EQ(mouseX, 130);

    applyMouse(GLUT_RIGHT_BUTTON, GLUT_DOWN, 50, 200, &redisplay);
    EXPECT_TRUE(applyMotion(80, 190)); // 10 up: times 1.01
    EXPECT_FLOAT_EQ(viewZoom, static_cast<float>(std::pow(double(1.01f), 1.0)));
    // The move still counts and returns true, though a zero vertical distance leaves the zoom as
    // it was.
    EXPECT_TRUE(applyMotion(300, 190)); // sideways only: no change
    EXPECT_FLOAT_EQ(viewZoom, static_cast<float>(std::pow(double(1.01f), 1.0)));
    EXPECT_TRUE(applyMotion(300, 210)); // 20 down
    // 20 pixels down is an exponent of -2, and 1.01 times 1.01 to the -2 is 1 / 1.01. The
    // tolerance allows for storing the steps as float.
    EXPECT_NEAR(viewZoom, 1 / 1.01, 1e-6);
    EXPECT_FLOAT_EQ(viewRotY, 3) << "a zoom does not rotate";
}

// Relies on resetSceneState setting the left button, the down state and the anchor (0, 0): 40 and
// 20 pixels then turn the view by 4 and 2 degrees.
TEST(Mouse, StartsAsIfTheLeftButtonWereHeld)
{
    resetSceneState();
    // A first move before any press measures from (0, 0).
    EXPECT_TRUE(applyMotion(40, 20));
    EXPECT_FLOAT_EQ(viewRotY, 4);
    EXPECT_FLOAT_EQ(viewRotX, 2);
}

// The right press takes over the drag from the left one, and the left release then ends it, though
// the right button was never released.
TEST(Mouse, ReleasingTheOtherButtonEndsTheZoom)
{
    resetSceneState();
    bool redisplay;
    applyMouse(GLUT_LEFT_BUTTON, GLUT_DOWN, 10, 10, &redisplay);
    applyMouse(GLUT_RIGHT_BUTTON, GLUT_DOWN, 20, 20, &redisplay);
    applyMouse(GLUT_LEFT_BUTTON, GLUT_UP, 10, 10, &redisplay);
    EXPECT_EQ(mouseState, -1);
    EXPECT_EQ(mouseButton, GLUT_RIGHT_BUTTON);
    // mouseButton alone would still select the zoom branch; the released state is what blocks it.
    EXPECT_FALSE(applyMotion(20, 0));
    EXPECT_FLOAT_EQ(viewZoom, 1);
}

TEST(Mouse, MiddlePressResetsTheViewButKeepsTheDrag)
{
    resetSceneState();
    bool redisplay;
    applyMouse(GLUT_LEFT_BUTTON, GLUT_DOWN, 10, 10, &redisplay);
    applyMotion(60, 40);
    // Set by hand, because a left drag changes neither the z rotation nor the zoom and the reset
    // of both would go untested.
    viewRotZ = 7;
    viewZoom = 2;
    applyMouse(GLUT_MIDDLE_BUTTON, GLUT_DOWN, 99, 99, &redisplay);
    EXPECT_TRUE(redisplay);
    EXPECT_EQ(viewRotX, 0);
    EXPECT_EQ(viewRotY, 0);
    EXPECT_EQ(viewRotZ, 0);
    EXPECT_EQ(viewZoom, 1);
    // The press at (99, 99) must not become the anchor. From 60 the move to 70 gives 1 degree;
    // from 99 it would give -2.9.
    EXPECT_EQ(mouseX, 60);
    EXPECT_TRUE(applyMotion(70, 40)) << "the left drag goes on";
    EXPECT_FLOAT_EQ(viewRotY, 1);
}

// Covers the idle request and the redisplay flag together. With animation 0 a drag must leave the
// idle callback alone, and the middle button must do so even while the animation runs.
TEST(Mouse, DragsPauseTheAnimationOnlyAfterSpace)
{
    struct Case {
        int animation, button, state;
        IdleRequest idle;
        bool redisplay;
    };
    const Case cases[] = {
        {1, GLUT_LEFT_BUTTON, GLUT_DOWN, IDLE_STOP, true},
        {1, GLUT_LEFT_BUTTON, GLUT_UP, IDLE_START, true},
        {1, GLUT_RIGHT_BUTTON, GLUT_DOWN, IDLE_STOP, true},
        {1, GLUT_RIGHT_BUTTON, GLUT_UP, IDLE_START, true},
        {0, GLUT_LEFT_BUTTON, GLUT_DOWN, IDLE_KEEP, true},
        {0, GLUT_RIGHT_BUTTON, GLUT_UP, IDLE_KEEP, true},
        {1, GLUT_MIDDLE_BUTTON, GLUT_DOWN, IDLE_KEEP, true},
        {1, GLUT_MIDDLE_BUTTON, GLUT_UP, IDLE_KEEP, false},
        {1, 3, GLUT_DOWN, IDLE_KEEP, false}, // the wheel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("button " + std::to_string(c.button) + ", state " + std::to_string(c.state));
        resetSceneState();
        animFlag = c.animation;
        // Starts as the opposite of the expected value, so an applyMouse that forgot to write it
        // would fail.
        bool redisplay = !c.redisplay;
        EXPECT_EQ(applyMouse(c.button, c.state, 5, 5, &redisplay), c.idle);
        EXPECT_EQ(redisplay, c.redisplay);
    }
}

TEST(Lamps, ComponentIsFullForAThirdOfTheValues)
{
    // Thirty values cover each remainder of 3 ten times, including 0, the smallest value rand()
    // can return.
    for (int value = 0; value < 30; ++value)
        EXPECT_FLOAT_EQ(lampComponent(value), value % 3 == 0 ? 1.2f : 0.2f) << value;
    // The largest value rand() can return; its remainder depends on the platform, so the
    // expectation is computed.
    EXPECT_FLOAT_EQ(lampComponent(RAND_MAX), RAND_MAX % 3 == 0 ? 1.2f : 0.2f);
}

} // namespace
