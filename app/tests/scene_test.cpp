// scene_test.cpp: facts about the scene, from the calls of recorded frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "glrecord.h"
#include "scene.h"
#include "tarn/tarn.h"

namespace {

using glrecord::Call;

struct Vec {
    double x, y, z;
};

Vec operator-(Vec a, Vec b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec operator+(Vec a, Vec b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec operator*(double k, Vec a)
{
    return {k * a.x, k * a.y, k * a.z};
}
double dot(Vec a, Vec b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
double length(Vec a)
{
    return std::sqrt(dot(a, a));
}
// The vector must not be zero: 1 / 0.0 is infinite, and infinity times a zero component is NaN.
Vec unit(Vec a)
{
    return (1 / length(a)) * a;
}

// A point of a call's local frame in scene units: at the default view the
// frame scales everything after the sky body by 1/6.
Vec scenePoint(const Call& call, double x = 0, double y = 0, double z = 0)
{
    double out[3];
    call.modelview.apply(x, y, z, out);
    return {6 * out[0], 6 * out[1], 6 * out[2]};
}

// The direction of a call's local z axis, the axis of its cylinder.
Vec axisOf(const Call& call)
{
    // Taking away the image of the origin drops the translation and leaves the turned and scaled z
    // step; unit then drops the scale.
    return unit(scenePoint(call, 0, 0, 1) - scenePoint(call));
}

// Heading of the call's local x axis seen from above, in degrees.
double heading(const Call& call)
{
    Vec x = scenePoint(call, 1, 0, 0) - scenePoint(call);
    // With y up, a positive turn about y lowers this angle: glRotatef(30, 0, 1, 0) alone takes x
    // to (cos 30, 0, -sin 30), which reads as -30.
    return std::atan2(x.z, x.x) * 180 / M_PI;
}

double wrap(double degrees)
{
    // fmod keeps the sign of its first argument, so -30 stays -30 and needs the added turn to
    // become 330, while 725 comes out as 5 directly.
    degrees = std::fmod(degrees, 360);
    return degrees < 0 ? degrees + 360 : degrees;
}

// Records one frame at the default view; the scene prints nothing.
void recordFrame(float angle, int style = STYLE_SOLID)
{
    // The reset comes first because it overwrites both cycleAngle and drawStyle. It also clears
    // carPitchFlag, so a car recorded here is pitched as if no frame came before.
    resetSceneState();
    cycleAngle = angle;
    drawStyle = style;
    glrecord::reset();
    testing::internal::CaptureStdout();
    onDisplay();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Track, ThreeHundredSixtyCylindersCloseTheirRing)
{
    recordFrame(0);
    std::vector<Call> track = glrecord::named("gluCylinder(10, 10, 4, 10, 1)");
    ASSERT_EQ(track.size(), 360u);
    double widestGap = 0, low = 1e9, high = -1e9;
    for (size_t k = 0; k < track.size(); ++k) {
        Vec p = scenePoint(track[k]);
        // The ring's axis is the vertical through (0, -39, 0).
        EXPECT_NEAR(std::hypot(p.x, p.z), 80, 1e-3) << k;
        low = std::min(low, p.y);
        high = std::max(high, p.y);
        // The first cylinder has no predecessor in the list; the pair that closes the ring is
        // measured after the loop.
        if (k > 0)
            widestGap = std::max(widestGap, length(p - scenePoint(track[k - 1])));
        // Each cylinder lies along the ring, one degree on from the last.
        EXPECT_NEAR(std::fabs(axisOf(track[k]).y), 0, 1) << k;
    }
    // The humps: the offsets sum to about 1 + 38.2 sin(k / 19.1), on top of
    // the ring's middle at -39 + 40.
    EXPECT_NEAR(low, 2 - 38.2, 0.5);
    // With its middle at 2, the track runs between heights of about -36.2 and 40.2.
    EXPECT_NEAR(high, 2 + 38.2, 0.5);
    // The last meets the first as any two neighbours meet.
    double closing = length(scenePoint(track.front()) - scenePoint(track.back()));
    // 360 / 19.1 is 18.848, close to 6 pi (18.850), so after three humps the summed offsets are
    // back almost where they began. The 5 percent covers the small remainder.
    EXPECT_LT(closing, widestGap * 1.05);
    EXPECT_LT(widestGap, 4) << "neighbours overlap: each cylinder is 4 long";
}

// The point of the track nearest to p: the middles of its cylinders.
double distanceToTrack(Vec p, const std::vector<Call>& track)
{
    // Nine points, t = 0 to 4 in steps of 0.5, stand for the middle line of each cylinder. The
    // result can overstate the distance to that line slightly but not understate it. scenePoint
    // has already undone the 1/6 scale, so t counts in the cylinder's own units.
    double nearest = 1e9;
    for (const Call& cylinder : track)
        for (double t = 0; t <= 4; t += 0.5)
            nearest = std::min(nearest, length(p - (scenePoint(cylinder) + t * axisOf(cylinder))));
    return nearest;
}

TEST(Track, CarRidesWithinTwoUnitsOfTheTrack)
{
    double farthest = 0;
    // 48 places, from 0 to -352.5. The step of 7.5 is exact in a float, so -360, the same place on
    // the ring as 0, is left out.
    for (float angle = 0; angle > -360; angle -= 7.5f) {
        recordFrame(angle);
        std::vector<Call> corners = glrecord::named("glVertex3fv");
        ASSERT_FALSE(corners.empty());
        Vec car = scenePoint(corners.front()); // the model's origin
        farthest =
            std::max(farthest, distanceToTrack(car, glrecord::named("gluCylinder(10, 10, 4")));
    }
    // The car's height follows 38 s, the track's about 1 + 38.2 s, so the two do not coincide and
    // the limit has to leave room for that offset.
    EXPECT_LT(farthest, 2.5);
}

// The car's nose (its model's -x) points along its travel, and up on the
// climbs and down on the descents, frame after frame with the clock running.
TEST(Track, CarNoseFollowsTheClimbsAndDescents)
{
    // State is reset once and not per frame, so recordFrame won't do here: carPitchFlag has to
    // carry over from frame to frame. carPitch flips it beyond s = 0.98 and -0.98, and it decides
    // whether the nose points up or down in between.
    resetSceneState();
    Vec before = {0, 0, 0};
    int climbs = 0, descents = 0;
    // One degree per frame over 240 degrees covers two of the three humps.
    for (int frame = 0; frame <= 240; ++frame) {
        cycleAngle = -1.0f * frame;
        glrecord::reset();
        onDisplay();
        Call car = glrecord::named("glVertex3fv").at(0);
        Vec at = scenePoint(car);
        Vec nose = unit(scenePoint(car, -1, 0, 0) - at);
        // The same formula as in drawTrackAndCar, so s is the value that carPitch receives in this
        // frame.
        double s = -std::sin(cycleAngle / 19.1);
        // Frame 0 has no earlier position to give a direction of travel. Near the crests and dips
        // the car tips over gradually, for example to 50 - (97 - 90) * 6 = 8 degrees at s = 0.97
        // on the way up; below 0.9 the pitch holds at 50, and 0.85 keeps clear of the change.
        if (frame > 0 && std::fabs(s) < 0.85) {
            Vec travel = unit(at - before);
            SCOPED_TRACE(frame);
            // Above 0.5 means less than 60 degrees between nose and travel. The slope of the track
            // varies while the pitch is fixed, so the two cannot match exactly.
            EXPECT_GT(dot(nose, travel), 0.5);
            EXPECT_EQ(nose.y > 0, travel.y > 0);
            EXPECT_NEAR(std::fabs(std::asin(nose.y)) * 180 / M_PI, 50, 1e-3);
            (travel.y > 0 ? climbs : descents)++;
        }
        before = at;
    }
    // About 65 percent of the frames have |s| below 0.85, some 155 of 240, split between both
    // directions. These counts make sure that the checks above really ran.
    EXPECT_GT(climbs, 30);
    EXPECT_GT(descents, 30);
}

TEST(Track, CarIsTheModelAsRedLineLoops)
{
    TarnModel* model = tarnReadOBJ("data/data.obj");
    glrecord::reset();
    tarnDraw(model, MODEL_WIRE);
    std::vector<std::string> alone = glrecord::texts();
    // Five calls per triangle: glBegin, three vertices and glEnd. The exact total also shows that
    // the wire mode issues no normals or colours of its own.
    ASSERT_EQ(alone.size(), 5u * model->trianglecount);
    tarnFreeModel(model);

    for (int style : {STYLE_SOLID, STYLE_WIRE}) {
        recordFrame(-33, style);
        std::vector<std::string> inFrame, colours;
        for (const Call& call : glrecord::calls()) {
            // The comparison below holds only while nothing else in the frame uses glBegin; the
            // cylinders, spheres and discs are recorded as single GLU or GLUT calls.
            if (call.text.rfind("glBegin", 0) == 0 || call.text.rfind("glVertex", 0) == 0 ||
                call.text.rfind("glEnd", 0) == 0)
                inFrame.push_back(call.text);
            // Collecting stops at the first glBegin, so the last entry is the colour in force when
            // the car starts.
            if (call.text.rfind("glColor", 0) == 0 && inFrame.empty())
                colours.push_back(call.text);
        }
        EXPECT_EQ(inFrame, alone);
        ASSERT_FALSE(colours.empty());
        EXPECT_EQ(colours.back(), "glColor3f(1, 0, 0)");
    }
}

TEST(DrumRide, DrumDirectionsFromTheHubAtTheStart)
{
    recordFrame(0);
    std::vector<Call> base = glrecord::named("gluCylinder(23, 23, 3, 10, 6)");
    std::vector<Call> drums = glrecord::named("gluCylinder(6, 6, 4, 16, 6)");
    ASSERT_EQ(base.size(), 1u);
    ASSERT_EQ(drums.size(), 4u);
    Vec top = scenePoint(base[0]);
    EXPECT_NEAR(top.x, 35, 1e-4);
    const double toHub = 150 * M_PI / 180;
    // The hub stands off the base's axis by 2 units towards 150 degrees, which is about (-1.73,
    // 7.02, 1) from the base's origin.
    Vec hub = top + Vec{2 * std::cos(toHub), 7.02, 2 * std::sin(toHub)};
    // In drawing order each drum is 90 degrees on from the one before, with 330 + 90 wrapping to
    // 60.
    const double expected[] = {240, 330, 60, 150};
    for (int j = 0; j < 4; ++j) {
        Vec out = scenePoint(drums[j]) - hub;
        EXPECT_NEAR(length(out), 10, 1e-3) << j;
        EXPECT_NEAR(out.y, 0, 1e-3) << j;
        EXPECT_NEAR(wrap(std::atan2(out.z, out.x) * 180 / M_PI), expected[j], 1e-3) << j;
        // Both vectors have length 1, so a product of 1 means the same direction; a drum pointing
        // back at the hub would give -1.
        EXPECT_NEAR(dot(axisOf(drums[j]), unit(out)), 1, 1e-6)
            << "the drum lies along its direction";
    }
}

TEST(DrumRide, OnlyTheBaseInWireStyle)
{
    recordFrame(-20, STYLE_WIRE);
    EXPECT_EQ(glrecord::named("gluCylinder(23, 23, 3, 10, 6)").size(), 1u);
    int drumDiscs = 0;
    // Both rides can issue this same call, so the discs are told apart by their x; each match adds
    // 1.
    for (const Call& disc : glrecord::named("glutWireTorus(20, 0, 2, 10)"))
        drumDiscs += std::fabs(scenePoint(disc).x - 35) < 1e-3; // the cup ride's stand at -35
    EXPECT_EQ(drumDiscs, 2) << "wire discs of radius 20 on a base of radius 23";
    EXPECT_TRUE(glrecord::named("gluCylinder(6, 6, 4, 16, 6)").empty());
    EXPECT_TRUE(glrecord::named("gluCylinder(20, 20, 1, 10, 5)").empty());
}

// The lamps of each canopy: centres and colours, with the canopy's pole.
struct Lamp {
    Vec centre;
    std::string colour;
};

TEST(Canopy, TwelveLampsThirtyDegreesApartAtRadiusFifteen)
{
    for (int style : {STYLE_SOLID, STYLE_WIRE}) {
        SCOPED_TRACE(style == STYLE_SOLID ? "solid" : "wire");
        recordFrame(-50, style);
        std::string sphere =
            style == STYLE_SOLID ? "glutSolidSphere(1, 10, 10)" : "glutWireSphere(1, 10, 10)";
        std::vector<Lamp> lamps;
        std::string colour;
        for (const Call& call : glrecord::calls()) {
            // The colour is OpenGL state: a lamp takes the latest glColor3f before it, which may
            // be several calls back.
            if (call.text.rfind("glColor3f", 0) == 0)
                colour = call.text;
            if (call.text == sphere)
                lamps.push_back({scenePoint(call), colour});
        }
        std::vector<Call> poles = glrecord::named("gluCylinder(1, 1, 21, 10, 21)");
        // In wire style the drum ride is reduced to its base, which leaves the cup ride's canopy
        // alone.
        size_t canopies = style == STYLE_SOLID ? 2 : 1;
        ASSERT_EQ(poles.size(), canopies);
        ASSERT_EQ(lamps.size(), 13 * canopies);
        // Lamps and poles are paired by drawing order: pole c belongs to lamps 13c to 13c + 12.
        for (size_t c = 0; c < canopies; ++c) {
            Vec top = scenePoint(poles[c]), axis = axisOf(poles[c]);
            std::vector<Vec> distinct;
            for (int i = 0; i < 13; ++i) {
                Vec off = lamps[13 * c + i].centre - top;
                // The offset is split into a part along the pole and a part across it, so radius
                // and height are measured against the pole itself and hold for a tilted canopy
                // too.
                Vec radial = off - dot(off, axis) * axis;
                EXPECT_NEAR(length(radial), 15, 1e-3);
                EXPECT_NEAR(dot(off, axis), 6, 1e-3) << "one unit below the rim";
                bool seen = false;
                for (Vec d : distinct)
                    seen = seen || length(d - lamps[13 * c + i].centre) < 1e-3;
                if (!seen)
                    distinct.push_back(lamps[13 * c + i].centre);
                if (i > 0) {
                    Vec before = lamps[13 * c + i - 1].centre - top;
                    before = before - dot(before, axis) * axis;
                    // acos gives the size of the step but not its sense. The count of twelve
                    // distinct centres below rules out lamps that step back and forth.
                    EXPECT_NEAR(std::acos(dot(unit(before), unit(radial))) * 180 / M_PI, 30, 1e-3);
                }
            }
            EXPECT_EQ(distinct.size(), 12u);
            // Twelve steps of 30 degrees make a full turn, so the thirteenth lamp falls on the
            // first and has to match its colour as well.
            EXPECT_LT(length(lamps[13 * c].centre - lamps[13 * c + 12].centre), 1e-3);
            EXPECT_EQ(lamps[13 * c].colour, lamps[13 * c + 12].colour);
        }
    }
}

TEST(Canopy, LampColoursAreFullOrDimAndNewEveryFrame)
{
    std::set<std::string> seen;
    for (int frame = 0; frame < 20; ++frame) {
        // The angle and the state are the same in each pass, so a change of colour cannot come
        // from the clock.
        recordFrame(0);
        std::vector<std::string> colours;
        std::string colour;
        for (const Call& call : glrecord::calls()) {
            if (call.text.rfind("glColor3f", 0) == 0)
                colour = call.text;
            if (call.text == "glutSolidSphere(1, 10, 10)")
                colours.push_back(colour);
        }
        ASSERT_EQ(colours.size(), 26u);
        for (int c = 0; c < 2; ++c) {
            float r, g, b, g2, b2, r2;
            ASSERT_EQ(sscanf(colours[13 * c + 1].c_str(), "glColor3f(%f, %f, %f)", &r, &g, &b), 3);
            // The variables are read in turned order: if lamp 1 is (1.2, 0.2, 0.2), lamp 0 must be
            // (0.2, 0.2, 1.2).
            ASSERT_EQ(sscanf(colours[13 * c].c_str(), "glColor3f(%f, %f, %f)", &g2, &b2, &r2), 3);
            // Exact comparison works because the recorded text carries up to nine significant
            // digits, enough to restore a float unchanged.
            for (float v : {r, g, b})
                EXPECT_TRUE(v == 1.2f || v == 0.2f) << v;
            EXPECT_EQ(r, r2) << "odd lamps show the same values turned";
            EXPECT_EQ(g, g2);
            EXPECT_EQ(b, b2);
            seen.insert(colours[13 * c + 1]);
        }
    }
    // Three channels of two values allow 8 texts at most; asking for 4 among 40 samples leaves
    // room for repeats.
    EXPECT_GT(seen.size(), 3u) << "the colours change from frame to frame";
}

TEST(CupRide, BaseStandsStillWhileTheUpperPartTurns)
{
    recordFrame(0);
    // The calls are copied out here because the second recordFrame replaces the recording.
    Call base0 = glrecord::named("gluCylinder(20, 20, 3, 10, 6)").at(0);
    Call cups0 = glrecord::named("gluCylinder(15, 15, 1, 10, 5)").at(0);
    Call drums0 = glrecord::named("gluCylinder(20, 20, 1, 10, 5)").at(0);
    recordFrame(-37);
    Call base1 = glrecord::named("gluCylinder(20, 20, 3, 10, 6)").at(0);
    Call cups1 = glrecord::named("gluCylinder(15, 15, 1, 10, 5)").at(0);
    Call drums1 = glrecord::named("gluCylinder(20, 20, 1, 10, 5)").at(0);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(base0.modelview.m[i], base1.modelview.m[i], 1e-6) << i;
    double cupTurn = wrap(heading(cups1) - heading(cups0));
    double drumTurn = wrap(heading(drums1) - heading(drums0));
    // A turn of 37 degrees reads as 37 or as 323 depending on its sense; the smaller of the two
    // ways round gives its size.
    EXPECT_NEAR(std::min(cupTurn, 360 - cupTurn), 37, 1e-3);
    EXPECT_NEAR(std::min(drumTurn, 360 - drumTurn), 37, 1e-3);
    // Opposite turns read 37 and 323 and add up to a full circle; equal ones would leave 74 or
    // 286.
    EXPECT_NEAR(wrap(cupTurn + drumTurn), 0, 1e-3) << "the rides turn in opposite senses";
    Vec axis = scenePoint(base0);
    EXPECT_NEAR(axis.x, -35, 1e-4);
    EXPECT_NEAR(length(scenePoint(cups1) - scenePoint(cups0)), 0, 1e-3) << "about its own axis";
}

// Starts from a matrix of no particular shape at a stack depth of 2.
glrecord::Matrix startAwkward()
{
    glrecord::reset();
    glPushMatrix();
    // The turn, shift and scale make a matrix unlike the identity, so an object that loads a fresh
    // matrix instead of restoring this one is noticed.
    glRotatef(23, 1, 2, 3);
    glTranslatef(4, -5, 6);
    glScalef(0.5f, 0.5f, 0.5f);
    return glrecord::modelview();
}

void expectSameMatrix(const glrecord::Matrix& a, const glrecord::Matrix& b)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a.m[i], b.m[i], 1e-6) << i;
}

TEST(Frame, ObjectsLeaveTheMatrixAsTheyFoundIt)
{
    for (int style : {STYLE_SOLID, STYLE_WIRE}) {
        SCOPED_TRACE(style == STYLE_SOLID ? "solid" : "wire");
        resetSceneState();
        drawStyle = style;
        cycleAngle = -45; // the sky body is drawn
        void (*objects[])(void) = {drawSkyBody, drawTrackAndCar, drawDrumRide, drawDrum};
        for (auto draw : objects) {
            // Each object gets a new start, so one that leaves the stack or matrix changed does
            // not disturb the check of the next.
            glrecord::Matrix before = startAwkward();
            draw();
            EXPECT_EQ(glrecord::depth(), 2);
            expectSameMatrix(glrecord::modelview(), before);
        }
        // The tiers hand their frame to the track, but pop what they push.
        startAwkward();
        drawGroundTiers();
        EXPECT_EQ(glrecord::depth(), 2);

        // The cup ride's leading translation stays in force.
        startAwkward();
        // The expected matrix is built from the same start plus the shift alone; startAwkward then
        // resets everything before the ride is drawn.
        glTranslatef(-35, 0, 0);
        glrecord::Matrix moved = glrecord::modelview();
        startAwkward();
        drawCupRide();
        EXPECT_EQ(glrecord::depth(), 2);
        expectSameMatrix(glrecord::modelview(), moved);
    }
}

TEST(Frame, OneQuadricForTheProgramWithItsStyleSetEveryFrame)
{
    int made = 0;
    for (int frame = 0; frame < 4; ++frame) {
        // Alternating styles means that a style left over from the previous frame would be the
        // wrong one.
        int style = frame % 2 ? STYLE_WIRE : STYLE_SOLID;
        recordFrame(-10.0f * frame, style);
        made += static_cast<int>(glrecord::named("gluNewQuadric").size());
        std::vector<std::string> calls = glrecord::texts();
        auto styleSet = std::find(calls.begin(), calls.end(),
                                  style == STYLE_WIRE ? "gluQuadricDrawStyle(GLU_LINE)"
                                                      : "gluQuadricDrawStyle(GLU_FILL)");
        ASSERT_NE(styleSet, calls.end());
        auto firstCylinder = std::find_if(calls.begin(), calls.end(), [](const std::string& c) {
            return c.rfind("gluCylinder", 0) == 0;
        });
        EXPECT_LT(styleSet, firstCylinder);
        EXPECT_EQ(std::count_if(
                      calls.begin(), calls.end(),
                      [](const std::string& c) { return c.rfind("gluQuadricDrawStyle", 0) == 0; }),
                  1);
        EXPECT_EQ(glrecord::depth(), 1) << "every push of the frame is popped";
        EXPECT_EQ(calls.back(), "glutSwapBuffers()");
        EXPECT_EQ(calls[calls.size() - 2], "glFlush()");
    }
    // Zero is allowed because an earlier test in the same process may already have drawn a frame
    // and made the quadric.
    EXPECT_LE(made, 1);
}

TEST(Frame, SkyBodyOnlyInTheFirstHalf)
{
    struct Case {
        float angle;
        int night;
        const char* colour; // null: no sky body
    };
    // The ends 0 and -180 draw nothing, and half a degree inside either end the body is there.
    // Night changes its colour but does not bring it out at -250.
    const Case cases[] = {
        {0, 0, nullptr},
        {-0.5f, 0, "glColor3f(1.70000005, 0.699999988, 0.699999988)"},
        {-90, 1, "glColor3f(0.699999988, 0.699999988, 1.16999996)"},
        {-179.5f, 0, "glColor3f(1.70000005, 0.699999988, 0.699999988)"},
        {-180, 0, nullptr},
        {-250, 1, nullptr},
        {30, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        resetSceneState();
        cycleAngle = c.angle;
        isNight = c.night;
        glrecord::reset();
        // Called directly and not through onDisplay, so the recording holds the sky body's calls
        // alone and the 1/6 scale does not apply to the centre below.
        drawSkyBody();
        std::vector<std::string> calls = glrecord::texts();
        if (!c.colour) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), c.colour);
        std::vector<Call> sun = glrecord::named("glutSolidSphere(2, 30, 30)");
        ASSERT_EQ(sun.size(), 1u);
        double centre[3];
        sun[0].modelview.apply(0, 0, 0, centre);
        double a = c.angle * M_PI / 180;
        // A circle of radius 20: the body starts near x = -20, stands at (0, 20) at -90 degrees
        // and ends near x = 20.
        EXPECT_NEAR(centre[0], -20 * std::cos(a), 1e-4);
        EXPECT_NEAR(centre[1], -20 * std::sin(a), 1e-4);
    }
}

// The model is read at the first frame, and only then.
class FirstFrame : public testing::Test {
  protected:
    // The threadsafe style runs the test program anew for the child process. A plain fork would
    // inherit a car model that earlier tests had already loaded, and no first read would take
    // place.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FirstFrame, WithoutTheModelFileEndsTheProcess)
{
    // The block runs in the child, so the change of directory does not reach other tests. From "/"
    // the relative model path leads nowhere; a failed chdir aborts, which does not count as exit
    // code 1.
    EXPECT_EXIT(
        {
            if (chdir("/") != 0)
                abort();
            onDisplay();
        },
        testing::ExitedWithCode(1),
        "^tarnReadOBJ\\(\\) failed: can't open data file \"data/data.obj\"\\.\n$");
}

TEST_F(FirstFrame, LaterFramesDoNotReadTheModelAgain)
{
    // The first frame reads the model while the path is still good; after the chdir another read
    // would end the process with code 1. The pattern also demands that "drawn" is all that reaches
    // stderr.
    EXPECT_EXIT(
        {
            onDisplay();
            if (chdir("/") != 0)
                abort();
            for (int frame = 0; frame < 3; ++frame)
                onDisplay();
            fprintf(stderr, "drawn");
            exit(0);
        },
        testing::ExitedWithCode(0), "^drawn$");
}

} // namespace
