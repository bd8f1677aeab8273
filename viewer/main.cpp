// main.cpp: tarnview, a GLUT viewer that draws an OBJ model in every mode tarn offers.
//
//   tarnview MODEL.obj [--strict] [--texture IMAGE.ppm]
//
// The model is read as real files are written (vertex colours, faces that
// change material inside a group, texture maps); --strict reads only the
// library's own dialect. Each material's diffuse map is shown in texture
// mode, and materials with an opacity below 1 are blended over the rest.
//
//   left drag     rotate            f  flat      c  colour      l  display list / immediate
//   right drag    zoom              s  smooth    m  material    + -  crease angle
//   middle click  reset the view    w  wire      t  texture     p  print status, h help, q quit
//
// The environment variable TARNVIEW_CAPTURE=PREFIX makes the viewer write the
// first frame, and the first frame after every input event, as PREFIX-NNN.ppm
// and say so on standard output; the tests read the frames back that way.
#include <GL/freeglut.h>
#include <GL/glu.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "controls.h"
#include "images.h"
#include "prepare.h"
#include "tarn/tarn.h"

static void onReshape(int width, int height);
static void onDisplay();
static void onKeyboard(unsigned char key, int x, int y);
static void onMouse(int button, int state, int x, int y);
static void onMotion(int x, int y);
static void onIdle();

static const float CAMERA_DISTANCE = 4.0f;
static const float DEFAULT_CREASE = 90.0f;
static const int CHECKER_SIZE = 8;

static struct {
    TarnModel* model = nullptr;
    unsigned int mode = MODEL_SMOOTH;
    ViewWarned warned = {};
    ViewSources sources = {false, false, DEFAULT_CREASE, false, false, 1.0f, -1.0};

    unsigned int list = 0; // display list of listMode, 0 while there is none
    unsigned int listMode = 0;
    bool listStale = true;

    unsigned char* image = nullptr; // RGB rows, bottom row first, as GL wants them
    int imageWidth = 0, imageHeight = 0;
    unsigned int texture = 0;

    TarnGroup* batches = nullptr;      // the triangles of each material, or null
    ViewImage* maps = nullptr;         // per material: its diffuse map until it is uploaded
    unsigned int* mapOwners = nullptr; // per material: the first with the same image file
    unsigned int* textures = nullptr;  // per material: its diffuse map, or 0
    bool materialsWithoutMap = false;  // whether they get the texture above
    bool ownMaps = false;              // whether a material names an image of its own
    bool translucent = false;          // whether a material has an opacity below 1
    char missingNote[160] = "";        // for the title: the images that could not be shown

    float rotX = 0, rotY = 0, zoom = 1;
    int mouseX = 0, mouseY = 0, mouseButton = -1;
    int width = 600, height = 600;

    int frames = 0, fpsStart = 0;

    const char* capture = nullptr;
    int captureCount = 0;
    bool captureDue = true;
} view;

static void usage(FILE* out)
{
    fprintf(out, "usage: tarnview MODEL.obj [--strict] [--texture IMAGE.ppm]\n");
}

static void makeTexture()
{
    unsigned char checker[CHECKER_SIZE * CHECKER_SIZE * 3];
    const unsigned char* pixels = view.image;
    int width = view.imageWidth, height = view.imageHeight;
    if (!pixels) {
        for (int y = 0; y < CHECKER_SIZE; y++)
            for (int x = 0; x < CHECKER_SIZE; x++) {
                unsigned char* p = checker + (y * CHECKER_SIZE + x) * 3;
                bool light = (x + y) % 2 == 0;
                p[0] = light ? 240 : 200;
                p[1] = light ? 200 : 60;
                p[2] = light ? 80 : 40;
            }
        pixels = checker;
        width = height = CHECKER_SIZE;
    }
    glGenTextures(1, &view.texture);
    glBindTexture(GL_TEXTURE_2D, view.texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER,
                    pixels == checker ? GL_NEAREST : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // Scales images whose sides are not powers of two, which OpenGL 1.1 needs.
    gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGB, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
}

static unsigned int uploadImage(const ViewImage* image, bool clamp)
{
    unsigned int name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Texture coordinates of real files run past 0..1 to tile their images.
    GLint wrap = clamp ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGBA, image->width, image->height, GL_RGBA,
                      GL_UNSIGNED_BYTE, image->pixels);
    return name;
}

// Loads every material's diffuse map; one that can't be shown is a line on
// standard error and a note in the title, and its material goes without.
static void loadMaterialMaps()
{
    const TarnModel* model = view.model;
    if (!model->materials)
        return;
    unsigned int count = model->materialcount;
    view.maps = (ViewImage*)calloc(count, sizeof *view.maps);
    view.mapOwners = (unsigned int*)malloc(count * sizeof *view.mapOwners);
    char** paths = (char**)calloc(count, sizeof *paths);
    view.materialsWithoutMap = view.image != nullptr;
    unsigned int named = 0, missing = 0;
    const char* firstMissing = nullptr;
    for (unsigned int m = 0; m < count; m++) {
        const TarnMaterial* material = &model->materials[m];
        view.mapOwners[m] = m;
        char* path = tarnTextureMapPath(model, material, &material->diffusemap);
        paths[m] = path;
        if (!path)
            continue;
        named++;
        // Materials often share one image: it is read, and reported, once.
        for (unsigned int earlier = 0; earlier < m && view.mapOwners[m] == m; earlier++)
            if (paths[earlier] && strcmp(paths[earlier], path) == 0)
                view.mapOwners[m] = earlier;
        if (view.mapOwners[m] != m)
            continue;
        char error[256];
        if (!viewLoadImage(path, &view.maps[m], error, sizeof error)) {
            fprintf(stderr,
                    "tarnview: warning: can't show the texture \"%s\" of material \"%s\": %s\n",
                    path, model->materials[m].name, error);
            if (missing++ == 0)
                firstMissing = material->diffusemap.file;
        }
    }
    for (unsigned int m = 0; m < count; m++)
        free(paths[m]);
    free(paths);
    view.ownMaps = named > 0;
    if (named == 0)
        view.materialsWithoutMap = true;
    for (unsigned int m = 0; m < count; m++)
        if (model->materials[m].opacity < 1)
            view.translucent = true;
    if (missing == 1)
        snprintf(view.missingNote, sizeof view.missingNote, "missing texture \"%s\"", firstMissing);
    else if (missing > 1)
        snprintf(view.missingNote, sizeof view.missingNote, "%u missing textures", missing);
    fflush(stderr);
}

static void makeMaterialTextures()
{
    if (!view.maps)
        return;
    const TarnModel* model = view.model;
    view.textures = (unsigned int*)calloc(model->materialcount, sizeof *view.textures);
    for (unsigned int m = 0; m < model->materialcount; m++) {
        if (view.maps[m].pixels) {
            view.textures[m] =
                uploadImage(&view.maps[m], model->materials[m].diffusemap.clamp != 0);
            viewFreeImage(&view.maps[m]);
        }
        view.textures[m] = view.textures[view.mapOwners[m]];
    }
    free(view.maps);
    free(view.mapOwners);
    view.maps = nullptr;
    view.mapOwners = nullptr;
}

static void setupGL()
{
    static const float lightColour[] = {1, 1, 1, 1};
    static const float noColour[] = {0, 0, 0, 1};
    glClearColor(0.16f, 0.17f, 0.2f, 1);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_NORMALIZE);
    glEnable(GL_LIGHT0);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, lightColour);
    glLightfv(GL_LIGHT0, GL_SPECULAR, lightColour);
    glLightfv(GL_LIGHT0, GL_AMBIENT, noColour);
    // Files rarely agree on winding: light both sides.
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    makeTexture();
    makeMaterialTextures();
}

// Whether the model's colours are per position rather than per material.
static bool vertexColours(const TarnModel* model)
{
    return model->colors && !model->materials;
}

static void changeMode(unsigned int requested)
{
    if ((requested & MODEL_TEXTURE) && viewEnsureTexCoords(view.model, &view.sources))
        view.listStale = true;
    // Colours of the positions need no materials, and warn of nothing.
    unsigned int colour = (requested & MODEL_COLOR) && vertexColours(view.model) ? MODEL_COLOR : 0;
    requested &= ~colour;
    view.mode = viewServable(view.model, requested, stdout, &view.warned) | colour;
}

static void changeCrease(int direction)
{
    view.sources.crease = viewStepCrease(view.sources.crease, direction);
    viewRecomputeNormals(view.model, &view.sources);
    view.listStale = true;
    printf("tarnview: vertex normals at a crease angle of %g degrees\n", view.sources.crease);
    fflush(stdout);
}

static void resetView()
{
    view.rotX = view.rotY = 0;
    view.zoom = 1;
}

// The state that tarnDraw leaves or reads but does not set itself.
static void setupFrameState()
{
    static const float ambient[] = {0.2f, 0.2f, 0.2f, 1};
    static const float diffuse[] = {0.8f, 0.8f, 0.8f, 1};
    static const float specular[] = {0, 0, 0, 1};
    unsigned int mode = view.mode;
    glDisable(GL_COLOR_MATERIAL);
    glColor3f(1, 1, 1);
    glNormal3f(0, 0, 1);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 0);
    if (mode & (MODEL_FLAT | MODEL_SMOOTH | MODEL_MATERIAL))
        glEnable(GL_LIGHTING);
    else
        glDisable(GL_LIGHTING);
    if (mode & MODEL_TEXTURE)
        glEnable(GL_TEXTURE_2D);
    else
        glDisable(GL_TEXTURE_2D);
}

// tarnDraw takes colours from materials only: the colours of the positions
// are sent here, corner by corner, with the same normals and coordinates.
static void drawVertexColours(const TarnModel* model, unsigned int mode)
{
    glEnable(GL_COLOR_MATERIAL);
    if (!(mode & MODEL_WIRE))
        glBegin(GL_TRIANGLES);
    for (unsigned int i = 0; i < model->trianglecount; i++) {
        const TarnTriangle* t = &model->triangles[i];
        if (mode & MODEL_WIRE)
            glBegin(GL_LINE_LOOP);
        if (mode & MODEL_FLAT)
            glNormal3fv(&model->facetnorms[3 * t->facetnormidx]);
        for (int k = 0; k < 3; k++) {
            glColor3fv(&model->colors[3 * t->vertexidx[k]]);
            if (mode & MODEL_SMOOTH)
                glNormal3fv(&model->normals[3 * t->normalidx[k]]);
            if (mode & MODEL_TEXTURE)
                glTexCoord2fv(&model->texcoords[2 * t->texcoordidx[k]]);
            glVertex3fv(&model->vertices[3 * t->vertexidx[k]]);
        }
        if (mode & MODEL_WIRE)
            glEnd();
    }
    if (!(mode & MODEL_WIRE))
        glEnd();
}

// Draws one material's triangles, with its own texture or the viewer's.
static void drawBatch(TarnGroup* batch, unsigned int mode)
{
    TarnModel one = *view.model;
    one.groups = batch;
    batch->next = nullptr;
    if (mode & MODEL_TEXTURE) {
        unsigned int texture = view.textures[batch->material];
        if (!texture && view.materialsWithoutMap)
            texture = view.texture;
        if (texture) {
            glEnable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, texture);
        } else {
            glDisable(GL_TEXTURE_2D);
        }
    }
    // Unlit and uncoloured, the opacity rides on the current colour.
    glColor4f(1, 1, 1, view.model->materials[batch->material].opacity);
    tarnDraw(&one, mode);
}

// Opaque materials first; then the translucent ones, blended, over what is
// drawn, without hiding each other or what comes behind them.
static void drawBatches(unsigned int mode)
{
    const TarnModel* model = view.model;
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 1) {
            glEnable(GL_BLEND);
            glDepthMask(GL_FALSE);
        }
        for (unsigned int m = 0; m < model->materialcount; m++) {
            bool translucent = model->materials[m].opacity < 1;
            if (view.batches[m].trianglecount > 0 && translucent == (pass == 1))
                drawBatch(&view.batches[m], mode);
        }
    }
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    if (mode & MODEL_TEXTURE)
        glBindTexture(GL_TEXTURE_2D, view.texture);
}

static void drawScene(unsigned int mode)
{
    // tarnDraw follows the materials of the triangles by itself; the viewer
    // sorts them only to bind their images or to blend them last.
    if (view.batches && (view.translucent || (view.ownMaps && (mode & MODEL_TEXTURE))))
        drawBatches(mode);
    else if ((mode & MODEL_COLOR) && vertexColours(view.model))
        drawVertexColours(view.model, mode);
    else
        tarnDraw(view.model, mode);
}

static void drawModel()
{
    if (!view.sources.useList) {
        drawScene(view.mode);
        return;
    }
    if (view.listStale || view.list == 0 || view.listMode != view.mode) {
        if (view.list)
            glDeleteLists(view.list, 1);
        view.list = glGenLists(1);
        glNewList(view.list, GL_COMPILE);
        drawScene(view.mode);
        glEndList();
        view.listMode = view.mode;
        view.listStale = false;
    }
    glCallList(view.list);
}

static void writeCapture()
{
    size_t stride = (size_t)view.width * 3;
    unsigned char* pixels = (unsigned char*)malloc(stride * (size_t)view.height);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, view.width, view.height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    viewFlipRows(pixels, view.width, view.height, 3);

    char path[4096];
    snprintf(path, sizeof path, "%s-%03d.ppm", view.capture, view.captureCount++);
    FILE* file = fopen(path, "wb");
    if (!file) {
        perror(path);
    } else {
        fprintf(file, "P6\n%d %d\n255\n", view.width, view.height);
        fwrite(pixels, 1, stride * (size_t)view.height, file);
        fclose(file);
        printf("tarnview: captured %s\n", path);
        fflush(stdout);
    }
    free(pixels);
}

static void countFrame()
{
    int now = glutGet(GLUT_ELAPSED_TIME);
    if (view.frames++ == 0)
        view.fpsStart = now;
    if (now - view.fpsStart < 1000)
        return;
    view.sources.fps = (view.frames - 1) * 1000.0 / (now - view.fpsStart);
    view.frames = 1;
    view.fpsStart = now;
    char title[512];
    viewTitle(title, sizeof title, view.model->path, view.model, view.sources.fps,
              view.missingNote);
    glutSetWindowTitle(title);
}

static void onReshape(int width, int height)
{
    view.width = width;
    view.height = height > 0 ? height : 1;
    glViewport(0, 0, view.width, view.height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(40.0, (double)view.width / view.height, 0.1, 100.0);
    glMatrixMode(GL_MODELVIEW);
    view.captureDue = true;
}

static void onDisplay()
{
    static const float headlight[] = {0, 0, 1, 0};
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    // Set before the view turns, the light stays with the camera.
    glLightfv(GL_LIGHT0, GL_POSITION, headlight);
    glTranslatef(0, 0, -CAMERA_DISTANCE);
    glRotatef(view.rotX, 1, 0, 0);
    glRotatef(view.rotY, 0, 1, 0);
    glScalef(view.zoom, view.zoom, view.zoom);

    setupFrameState();
    drawModel();

    if (view.capture && view.captureDue) {
        writeCapture();
        view.captureDue = false;
    }
    glutSwapBuffers();
    countFrame();
}

static void onKeyboard(unsigned char key, int, int)
{
    const ViewKey* entry = viewFindKey(key);
    view.captureDue = true;
    if (!entry)
        return;
    switch (entry->action) {
    case ACTION_MODE:
        changeMode(viewToggle(view.mode, entry));
        break;
    case ACTION_LIST:
        view.sources.useList = !view.sources.useList;
        break;
    case ACTION_CREASE_UP:
        changeCrease(1);
        break;
    case ACTION_CREASE_DOWN:
        changeCrease(-1);
        break;
    case ACTION_PRINT:
        viewPrintStatus(stdout, view.model, view.mode, &view.sources);
        break;
    case ACTION_HELP:
        viewPrintHelp(stdout);
        break;
    case ACTION_QUIT:
        glutLeaveMainLoop();
        break;
    }
}

static void onMouse(int button, int state, int x, int y)
{
    view.captureDue = true;
    if (button == GLUT_MIDDLE_BUTTON && state == GLUT_DOWN) {
        resetView();
    } else if (button == GLUT_LEFT_BUTTON || button == GLUT_RIGHT_BUTTON) {
        view.mouseButton = state == GLUT_DOWN ? button : -1;
        view.mouseX = x;
        view.mouseY = y;
    }
}

static void onMotion(int x, int y)
{
    if (view.mouseButton == GLUT_LEFT_BUTTON) {
        view.rotY += (x - view.mouseX) * 0.5f;
        view.rotX += (y - view.mouseY) * 0.5f;
    } else if (view.mouseButton == GLUT_RIGHT_BUTTON) {
        view.zoom *= (float)pow(1.01, view.mouseY - y);
    } else {
        return;
    }
    view.mouseX = x;
    view.mouseY = y;
    view.captureDue = true;
}

static void onIdle()
{
    glutPostRedisplay();
}

int main(int argc, char** argv)
{
    const char* modelPath = nullptr;
    const char* texturePath = nullptr;
    bool strict = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--strict") == 0) {
            strict = true;
        } else if (strcmp(argv[i], "--texture") == 0 && i + 1 < argc) {
            texturePath = argv[++i];
        } else if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) {
            usage(stdout);
            viewPrintHelp(stdout);
            return 0;
        } else if (argv[i][0] != '-' && !modelPath) {
            modelPath = argv[i];
        } else {
            usage(stderr);
            return 2;
        }
    }
    if (!modelPath) {
        usage(stderr);
        return 2;
    }

    char error[1024];
    if (strict) {
        view.model = tarnTryReadOBJ(modelPath, error, sizeof error);
    } else {
        TarnReadOptions options = tarnDefaultReadOptions();
        view.model = tarnReadOBJWithOptions(modelPath, &options, error, sizeof error);
    }
    fflush(stderr);
    if (!view.model) {
        fprintf(stderr, "%s\n", error);
        return 1;
    }
    if (view.model->trianglecount == 0) {
        fprintf(stderr, "tarnview: \"%s\" has no faces to show.\n", modelPath);
        tarnFreeModel(view.model);
        return 1;
    }
    if (texturePath) {
        view.image = tarnLoadPPM(texturePath, &view.imageWidth, &view.imageHeight);
        if (!view.image) {
            tarnFreeModel(view.model);
            return 1;
        }
        viewFlipRows(view.image, view.imageWidth, view.imageHeight, 3);
    }
    view.mode = viewPrepareModel(view.model, &view.sources);
    view.batches = viewMaterialGroups(view.model);
    loadMaterialMaps();
    view.capture = getenv("TARNVIEW_CAPTURE");

    int glutArgc = 1;
    glutInit(&glutArgc, argv);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGB | GLUT_DEPTH);
    glutInitWindowSize(view.width, view.height);
    char title[512];
    viewTitle(title, sizeof title, modelPath, view.model, -1, view.missingNote);
    glutCreateWindow(title);
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_GLUTMAINLOOP_RETURNS);
    setupGL();

    glutReshapeFunc(onReshape);
    glutDisplayFunc(onDisplay);
    glutKeyboardFunc(onKeyboard);
    glutMouseFunc(onMouse);
    glutMotionFunc(onMotion);
    glutIdleFunc(onIdle);
    glutMainLoop();

    if (view.list)
        glDeleteLists(view.list, 1);
    glDeleteTextures(1, &view.texture);
    for (unsigned int m = 0; view.textures && m < view.model->materialcount; m++)
        glDeleteTextures(1, &view.textures[m]); // a shared name's second deletion is ignored
    glutExit();
    free(view.textures);
    viewFreeMaterialGroups(view.batches, view.model->materialcount);
    tarnFreeModel(view.model);
    free(view.image);
    return 0;
}
