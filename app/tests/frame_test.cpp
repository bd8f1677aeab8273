// frame_test.cpp: real frames of the scene in a GLUT window, read back.
#include <gtest/gtest.h>

#include <GL/freeglut.h>
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <set>
#include <vector>

#include "scene.h"
#include "tarn/tarn.h"

namespace {

const int SIZE = 500;

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
    bool operator<(const Rgb& o) const { return r != o.r ? r < o.r : g != o.g ? g < o.g : b < o.b; }
};

std::ostream& operator<<(std::ostream& out, const Rgb& c)
{
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// A colour as OpenGL stores the float components in 8 bits, clamped.
Rgb stored(double r, double g, double b)
{
    auto byte = [](double v) { return static_cast<int>(std::lround(std::min(v, 1.0) * 255)); };
    return {byte(r), byte(g), byte(b)};
}

bool near(Rgb a, Rgb b)
{
    return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1;
}

// The back buffer of the last frame, read just before its swap.
std::vector<unsigned char> pixels(SIZE* SIZE * 3);

// Pixel (x, y) with y counted from the bottom, as OpenGL counts rows.
Rgb at(int x, int y)
{
    const unsigned char* p = &pixels[3 * (y * SIZE + x)];
    return {p[0], p[1], p[2]};
}

// Draws one frame with the scene's own frame code.
void frame()
{
    onDisplay();
}

void reshape()
{
    onReshape(SIZE, SIZE);
}

// Sets the clock, lets the idle callback pick the background, draws.
void idleFrame(float angle, int night)
{
    cycleAngle = angle;
    cycleSpeed = 0;
    isNight = night;
    onIdle();
    frame();
}

struct Area {
    int count;
    double x, y; // centroid
};

Area areaOf(Rgb colour)
{
    Area area = {0, 0, 0};
    for (int y = 0; y < SIZE; ++y)
        for (int x = 0; x < SIZE; ++x)
            if (near(at(x, y), colour)) {
                ++area.count;
                area.x += x;
                area.y += y;
            }
    if (area.count) {
        area.x /= area.count;
        area.y /= area.count;
    }
    return area;
}

// Both top corners lie outside every path of the sky body and above the
// ground: there the background shows.
Rgb background()
{
    return at(20, SIZE - 20);
}

class Frames : public testing::Test {
  protected:
    void SetUp() override
    {
        resetSceneState();
        reshape();
    }
};

TEST_F(Frames, GreyBeforeTheFirstIdleCall)
{
    frame();
    EXPECT_EQ(background(), stored(0.75, 0.75, 0.75));
    EXPECT_EQ(at(SIZE - 20, SIZE - 20), stored(0.75, 0.75, 0.75));
}

TEST_F(Frames, BackgroundOfEachQuarterByDayAndByNight)
{
    struct Case {
        float angle;
        int night;
        Rgb colour;
    };
    const Case cases[] = {
        {-45, 0, stored(0.9, 0.8, 0.8)},   {-135, 0, stored(0.9, 0.7, 0.7)},
        {-225, 0, stored(0.9, 0.5, 0.5)},  {-315, 0, stored(0.6, 0.4, 0.4)},
        {-361, 0, stored(0.5, 0.5, 1.75)}, // the night begins
        {-45, 1, stored(0.5, 0.5, 1.75)},  // and its first quarter keeps that colour
        {-135, 1, stored(0.4, 0.4, 0.8)},  {-225, 1, stored(0.2, 0.2, 0.5)},
        {-315, 1, stored(0.2, 0.2, 0.3)},  {-361, 1, stored(0.9, 0.8, 0.8)}, // the day begins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.angle) + (c.night ? " at night" : " by day"));
        idleFrame(c.angle, c.night);
        EXPECT_TRUE(near(background(), c.colour)) << background() << " for " << c.colour;
    }
    reshape();
    frame();
    EXPECT_EQ(background(), stored(0.75, 0.75, 0.75)) << "a reshape brings the grey back";
}

TEST_F(Frames, SunRisesAtTheLeftPassesTheTopAndSets)
{
    const Rgb sun = stored(1.7, 0.7, 0.7);
    idleFrame(-1, 0);
    Area rising = areaOf(sun);
    EXPECT_GT(rising.count, 300);
    EXPECT_LT(rising.x, 15);
    EXPECT_NEAR(rising.y, 254, 6);

    idleFrame(-45, 0);
    Area climbing = areaOf(sun);
    EXPECT_NEAR(climbing.x, 250 - 250 * std::cos(M_PI / 4), 2);
    EXPECT_NEAR(climbing.y, 250 + 250 * std::sin(M_PI / 4), 2);
    EXPECT_NEAR(climbing.count, M_PI * 25 * 25, 100) << "a whole disc of radius 2 units";

    idleFrame(-90, 0);
    Area top = areaOf(sun);
    EXPECT_NEAR(top.x, 250, 2);
    EXPECT_GT(top.y, 480);

    idleFrame(-179.5f, 0);
    EXPECT_GT(areaOf(sun).x, 480);
    idleFrame(-180, 0);
    EXPECT_EQ(areaOf(sun).count, 0);
}

TEST_F(Frames, MoonByNight)
{
    idleFrame(-90, 1);
    Area moon = areaOf(stored(0.7, 0.7, 1.17));
    EXPECT_GT(moon.count, 300);
    EXPECT_NEAR(moon.x, 250, 2);
    EXPECT_EQ(areaOf(stored(1.7, 0.7, 0.7)).count, 0);
}

TEST_F(Frames, FromAboveAGreenRingLiesBetweenTheBlueTierAndTheRim)
{
    viewRotX = 90;
    idleFrame(0, 0);
    const Rgb green = stored(0.2, 0.6, 0.2), blue = stored(0.4, 0.4, 0.8);
    for (int i = 0; i < 16; ++i) {
        double a = i * M_PI / 8;
        SCOPED_TRACE(i);
        // Radii in view units: track out to 15, blue tier to 16.4, rim at 25.
        auto pixel = [&](double radius) {
            double px = radius * SIZE / 40;
            return at(static_cast<int>(250 + px * std::cos(a)),
                      static_cast<int>(250 + px * std::sin(a)));
        };
        EXPECT_EQ(pixel(15.8), blue);
        EXPECT_EQ(pixel(18.2), green);
        EXPECT_EQ(pixel(19.5), green);
    }
}

int backgroundCount(Rgb colour)
{
    return areaOf(colour).count;
}

TEST_F(Frames, WireStyleShowsFarMoreBackground)
{
    idleFrame(-45, 0);
    Rgb sky = background();
    int solid = backgroundCount(sky);
    drawStyle = STYLE_WIRE;
    frame();
    int wire = backgroundCount(sky);
    // The track's overlapping line cylinders still look nearly solid; the
    // ground, the rides and the roofs open up.
    int all = SIZE * SIZE;
    EXPECT_LT(all - wire, 0.7 * (all - solid)) << "solid " << solid << ", wire " << wire;
}

TEST_F(Frames, LampsShowOnlyFullOrDimComponents)
{
    idleFrame(-20, 0);
    std::vector<unsigned char> first = pixels;
    std::set<int> changed;
    std::set<Rgb> colours;
    for (int f = 0; f < 12; ++f) {
        std::vector<unsigned char> before = pixels;
        frame();
        for (int i = 0; i < SIZE * SIZE; ++i)
            if (memcmp(&before[3 * i], &pixels[3 * i], 3) != 0)
                changed.insert(i);
    }
    // Only the lamps change while the clock stands still; they show
    // 1.2 (stored as 255) or 0.2 in each component.
    ASSERT_GT(changed.size(), 20u);
    for (int f = 0; f < 6; ++f) {
        frame();
        for (int i : changed) {
            Rgb c = at(i % SIZE, i / SIZE);
            for (int v : {c.r, c.g, c.b})
                ASSERT_TRUE(v == 255 || v == 51) << c << " at " << i % SIZE << ", " << i / SIZE;
            colours.insert(c);
        }
    }
    EXPECT_GE(colours.size(), 2u);
}

// The car drawn by itself at twice its size, and read back at once.
std::vector<unsigned char> carPixels(void (*draw)(TarnModel*, unsigned), TarnModel* model,
                                     unsigned mode)
{
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glLoadIdentity();
    glScalef(1 / 30.0f, 1 / 30.0f, 1 / 30.0f);
    glRotatef(-60, 1, 0, 0);
    glColor3f(1, 1, 1);
    draw(model, mode);
    std::vector<unsigned char> image(SIZE * SIZE * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, SIZE, SIZE, GL_RGB, GL_UNSIGNED_BYTE, image.data());
    return image;
}

void drawDirect(TarnModel* model, unsigned mode)
{
    tarnDraw(model, mode);
}

unsigned list = 0;
void compileOnly(TarnModel* model, unsigned mode)
{
    list = tarnMakeList(model, mode);
}
void replay(TarnModel*, unsigned)
{
    glCallList(list);
}

TEST(TarnMakeList, ReplayDrawsWhatTarnDrawDraws)
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    TarnModel* model = tarnReadOBJ("data/data.obj");
    for (unsigned mode : {MODEL_WIRE, MODEL_NONE}) {
        SCOPED_TRACE(mode);
        std::vector<unsigned char> direct = carPixels(drawDirect, model, mode);
        size_t lit = 0;
        for (unsigned char v : direct)
            lit += v != 0;
        EXPECT_GT(lit, 1000u);
        std::vector<unsigned char> compiled = carPixels(compileOnly, model, mode);
        EXPECT_NE(list, 0u);
        EXPECT_EQ(std::count(compiled.begin(), compiled.end(), 0), SIZE * SIZE * 3)
            << "compiling draws nothing";
        EXPECT_TRUE(carPixels(replay, model, mode) == direct);
        glDeleteLists(list, 1);
    }
    tarnFreeModel(model);
    reshape();
}

} // namespace

// Reads the finished frame from the back buffer, then swaps as GLUT does.
extern "C" void glutSwapBuffers(void)
{
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, SIZE, SIZE, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    static void (*swap)(void) =
        reinterpret_cast<void (*)(void)>(dlsym(RTLD_NEXT, "glutSwapBuffers"));
    swap();
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    int window = openSceneWindow(&argc, argv);
    glutReshapeFunc(onReshape);
    glutDisplayFunc(onDisplay);
    for (int i = 0; i < 10; ++i)
        glutMainLoopEvent();
    int failed = RUN_ALL_TESTS();
    glutDestroyWindow(window);
    glutMainLoopEvent();
    glutExit();
    return failed;
}
