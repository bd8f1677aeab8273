// main.cpp: tarnview, a GLUT viewer that draws an OBJ model in every mode tarn offers.
//
//   tarnview MODEL.obj [--strict] [--texture IMAGE.ppm]
//
// The model is read as real files are written (vertex colours, faces that
// change material inside a group, texture maps); --strict reads only the
// library's own dialect. Texture mode shows each material's diffuse map
// (map_Kd), with the opacity of map_d and the map's -o and -s, and its
// highlight (map_Ks) and glow (map_Ke) maps; material mode gives Ks, Ns and
// Ke to OpenGL, and materials with an opacity below 1 are blended over the
// rest. Bump, normal and displacement maps need per-pixel lighting, which
// OpenGL 1.1 lacks: they are not drawn.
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

// The maps of a material that tarnview draws, each a texture of its own:
// map_Kd with the alpha of map_d, map_Ks and map_Ke.
enum MapSlot { SLOT_DIFFUSE, SLOT_SPECULAR, SLOT_EMISSIVE, SLOT_COUNT };

struct LoadedImage {
    char* path;
    ViewImage image; // pixels null when it could not be read
};

struct MaterialMaps {
    int images[SLOT_COUNT];                 // index into view.images, or -1
    int alpha;                              // map_d's image, or -1
    const TarnTextureMap* maps[SLOT_COUNT]; // whose -o, -s and -clamp apply, or null
    unsigned int textures[SLOT_COUNT];      // once uploaded; 0 for none
};

// One uploaded texture, shared by the materials that name the same files.
struct Upload {
    int image, alpha;
    char channel; // of the alpha map
    bool clamp;
    unsigned int name;
};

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

    TarnGroup* batches = nullptr;         // the triangles of each material, or null
    MaterialMaps* materialMaps = nullptr; // per material
    TarnMaterial* drawn = nullptr; // per material: as a pass draws it (the model's untouched)
    LoadedImage* images = nullptr; // every image file named, each read once, until uploaded
    unsigned int imageCount = 0;
    Upload* uploads = nullptr;
    unsigned int uploadCount = 0;
    bool materialsWithoutMap = false; // whether they get the texture above
    bool ownMaps = false;             // whether a material names an image of its own
    bool translucent = false;         // whether a material has an opacity below 1 or map_d
    bool emissive = false;            // whether a material gives off light (Ke)
    bool specular = false;            // whether a material has a highlight (Ks)
    char missingNote[160] = "";       // for the title: the images that could not be shown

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

// The image at path, read once however many maps name it; -1 when it can't
// be shown, which is a line on standard error and a note in the title.
static int findImage(const char* path, const TarnTextureMap* map, const TarnMaterial* material,
                     unsigned int* missing, const char** firstMissing)
{
    for (unsigned int i = 0; i < view.imageCount; i++)
        if (strcmp(view.images[i].path, path) == 0)
            return view.images[i].image.pixels ? (int)i : -1;
    LoadedImage* loaded = &view.images[view.imageCount++];
    loaded->path = strdup(path);
    char error[256];
    if (viewLoadImage(path, &loaded->image, error, sizeof error))
        return (int)(loaded - view.images);
    fprintf(stderr, "tarnview: warning: can't show the texture \"%s\" of material \"%s\": %s\n",
            path, material->name, error);
    if ((*missing)++ == 0)
        *firstMissing = map->file;
    return -1;
}

// Whether any of the first three components is not zero.
static bool anyColour(const float* colour)
{
    return colour[0] != 0 || colour[1] != 0 || colour[2] != 0;
}

// Reads the images of every material's maps before the window opens.
static void loadMaterialMaps()
{
    const TarnModel* model = view.model;
    if (!model->materials)
        return;
    unsigned int count = model->materialcount;
    view.materialMaps = (MaterialMaps*)calloc(count, sizeof *view.materialMaps);
    view.images = (LoadedImage*)calloc((size_t)count * (SLOT_COUNT + 1), sizeof *view.images);
    view.drawn = (TarnMaterial*)malloc(count * sizeof *view.drawn);
    memcpy(view.drawn, model->materials, count * sizeof *view.drawn);
    view.materialsWithoutMap = view.image != nullptr;
    unsigned int named = 0, missing = 0;
    const char* firstMissing = nullptr;
    for (unsigned int m = 0; m < count; m++) {
        const TarnMaterial* material = &model->materials[m];
        MaterialMaps* maps = &view.materialMaps[m];
        const TarnTextureMap* sources[SLOT_COUNT + 1] = {
            material->diffusemap, material->specularmap, material->emissivemap,
            material->opacitymap};
        int found[SLOT_COUNT + 1];
        for (int slot = 0; slot <= SLOT_COUNT; slot++) {
            found[slot] = -1;
            char* path =
                sources[slot] ? tarnTextureMapPath(model, material, sources[slot]) : nullptr;
            if (!path)
                continue;
            named++;
            found[slot] = findImage(path, sources[slot], material, &missing, &firstMissing);
            free(path);
        }
        for (int slot = 0; slot < SLOT_COUNT; slot++) {
            maps->images[slot] = found[slot];
            maps->maps[slot] = found[slot] >= 0 ? sources[slot] : nullptr;
        }
        maps->alpha = found[SLOT_COUNT];
        // Without an image of its own, the alpha map brings its options.
        if (maps->images[SLOT_DIFFUSE] < 0 && maps->alpha >= 0)
            maps->maps[SLOT_DIFFUSE] = material->opacitymap;
        view.translucent = view.translucent || material->optics.opacity < 1 || maps->alpha >= 0;
        view.emissive = view.emissive || anyColour(material->emissive) || found[SLOT_EMISSIVE] >= 0;
        view.specular = view.specular || anyColour(material->specular) || found[SLOT_SPECULAR] >= 0;
    }
    view.ownMaps = named > 0;
    if (named == 0)
        view.materialsWithoutMap = true;
    if (missing == 1)
        snprintf(view.missingNote, sizeof view.missingNote, "missing texture \"%s\"", firstMissing);
    else if (missing > 1)
        snprintf(view.missingNote, sizeof view.missingNote, "%u missing textures", missing);
    fflush(stderr);
}

// The texture of an image and an alpha map (either may be -1, not both),
// made once for all the materials that name the same.
static unsigned int uploadMap(int image, int alpha, char channel, const TarnTextureMap* map)
{
    bool clamp = map && map->clamp;
    for (unsigned int i = 0; i < view.uploadCount; i++) {
        const Upload* upload = &view.uploads[i];
        if (upload->image == image && upload->alpha == alpha && upload->channel == channel &&
            upload->clamp == clamp)
            return upload->name;
    }
    const ViewImage* mask = alpha >= 0 ? &view.images[alpha].image : nullptr;
    unsigned int name;
    if (!mask) {
        name = uploadImage(&view.images[image].image, clamp);
    } else {
        ViewImage combined;
        if (image >= 0) {
            const ViewImage* colour = &view.images[image].image;
            viewWhiteImage(&combined, colour->width, colour->height);
            memcpy(combined.pixels, colour->pixels, (size_t)colour->width * colour->height * 4);
        } else {
            viewWhiteImage(&combined, mask->width, mask->height);
        }
        viewApplyAlpha(&combined, mask, channel);
        name = uploadImage(&combined, clamp);
        viewFreeImage(&combined);
    }
    view.uploads[view.uploadCount++] = {image, alpha, channel, clamp, name};
    return name;
}

static void makeMaterialTextures()
{
    if (!view.materialMaps)
        return;
    const TarnModel* model = view.model;
    view.uploads =
        (Upload*)malloc((size_t)model->materialcount * SLOT_COUNT * sizeof *view.uploads);
    for (unsigned int m = 0; m < model->materialcount; m++) {
        MaterialMaps* maps = &view.materialMaps[m];
        for (int slot = 0; slot < SLOT_COUNT; slot++) {
            int alpha = slot == SLOT_DIFFUSE ? maps->alpha : -1;
            const TarnTextureMap* opacity = model->materials[m].opacitymap;
            char channel = opacity ? opacity->channel : 0;
            if (maps->images[slot] >= 0 || alpha >= 0)
                maps->textures[slot] =
                    uploadMap(maps->images[slot], alpha, channel, maps->maps[slot]);
        }
    }
    for (unsigned int i = 0; i < view.imageCount; i++) {
        free(view.images[i].path);
        if (view.images[i].image.pixels)
            viewFreeImage(&view.images[i].image);
    }
    free(view.images);
    view.images = nullptr;
    view.imageCount = 0;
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
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, specular); // black as well
    if (mode & (MODEL_FLAT | MODEL_SMOOTH | MODEL_MATERIAL))
        glEnable(GL_LIGHTING);
    else
        glDisable(GL_LIGHTING);
    if (mode & MODEL_TEXTURE)
        glEnable(GL_TEXTURE_2D);
    else
        glDisable(GL_TEXTURE_2D);
}

// The texture matrix of a map's -o and -s: coordinates times the scale, plus the offset.
static void setTextureMatrix(const TarnTextureMap* map)
{
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    if (map && (map->setoptions & (TARN_MAP_O | TARN_MAP_S))) {
        glTranslatef(map->offset[0], map->offset[1], 0);
        glScalef(map->scale[0], map->scale[1], 1);
    }
    glMatrixMode(GL_MODELVIEW);
}

// Returns whether there was a texture to bind.
static bool bindTexture(unsigned int texture, const TarnTextureMap* map)
{
    setTextureMatrix(map);
    if (!texture) {
        glDisable(GL_TEXTURE_2D);
        return false;
    }
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    return true;
}

// The colour that a map multiplies: the material's own, or white when its
// library gives the map without the colour.
static void mappedColour(const float* colour, bool given, float* out)
{
    for (int k = 0; k < 3; k++)
        out[k] = given ? colour[k] : 1.0f;
    out[3] = 1;
}

// Lights the batch again with only its highlight or only its glow, added
// to what is drawn: under a texture, OpenGL 1.1 would multiply them by the
// texels, and their own maps need a texture of their own. Blended tells the
// state to go back to (a display list being compiled can't be asked).
static void drawAddedLight(TarnModel* one, TarnMaterial* drawn, const float* colour, bool specular,
                           unsigned int texture, const TarnTextureMap* map, unsigned int mode,
                           bool blended)
{
    static const float black[] = {0, 0, 0, 1};
    memcpy(drawn->ambient, black, sizeof black);
    memcpy(drawn->diffuse, black, sizeof black);
    memcpy(drawn->specular, specular ? colour : black, sizeof black);
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, specular ? black : colour);
    bindTexture(texture, map);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_FALSE);
    tarnDraw(one, mode);
    glDepthMask(blended ? GL_FALSE : GL_TRUE);
    glDepthFunc(GL_LESS);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (!blended)
        glDisable(GL_BLEND);
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, black);
}

// Draws one material's triangles, with its own texture or the viewer's,
// and then its highlight and glow when a texture would dim them.
static void drawBatch(TarnGroup* batch, unsigned int mode, bool blended)
{
    static const float black[] = {0, 0, 0, 1};
    unsigned int m = batch->material;
    const TarnMaterial* material = &view.model->materials[m];
    const MaterialMaps* maps = &view.materialMaps[m];
    TarnMaterial* drawn = &view.drawn[m];
    *drawn = *material;
    TarnModel one = *view.model;
    one.groups = batch;
    one.materials = view.drawn;
    one.lines = one.points = nullptr; // drawn once, after the batches
    batch->next = nullptr;

    bool textured = false;
    if (mode & MODEL_TEXTURE) {
        unsigned int texture = maps->textures[SLOT_DIFFUSE];
        const TarnTextureMap* map = maps->maps[SLOT_DIFFUSE];
        if (!texture && view.materialsWithoutMap) {
            texture = view.texture;
            map = nullptr;
        }
        textured = bindTexture(texture, map);
    }
    bool lit = (mode & MODEL_MATERIAL) != 0, mapped = (mode & MODEL_TEXTURE) != 0;
    float highlight[4], glow[4];
    mappedColour(material->specular,
                 (material->setfields & TARN_MTL_KS) || !maps->textures[SLOT_SPECULAR], highlight);
    mappedColour(material->emissive,
                 (material->setfields & TARN_MTL_KE) || !maps->textures[SLOT_EMISSIVE], glow);
    bool addHighlight =
        lit && mapped && anyColour(highlight) && (textured || maps->textures[SLOT_SPECULAR]);
    bool addGlow = lit && mapped && anyColour(glow) && (textured || maps->textures[SLOT_EMISSIVE]);
    if (addHighlight)
        memcpy(drawn->specular, black, sizeof black);
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, lit && !addGlow ? material->emissive : black);
    // Unlit and uncoloured, the opacity rides on the current colour.
    glColor4f(1, 1, 1, material->optics.opacity);
    tarnDraw(&one, mode);
    if (addHighlight)
        drawAddedLight(&one, drawn, highlight, true, maps->textures[SLOT_SPECULAR],
                       maps->maps[SLOT_SPECULAR], mode, blended);
    if (addGlow)
        drawAddedLight(&one, drawn, glow, false, maps->textures[SLOT_EMISSIVE],
                       maps->maps[SLOT_EMISSIVE], mode, blended);
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, black);
}

// Whether the material is drawn blended, after the opaque ones.
static bool translucent(unsigned int m, unsigned int mode)
{
    return view.model->materials[m].optics.opacity < 1 ||
           ((mode & MODEL_TEXTURE) && view.materialMaps[m].alpha >= 0);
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
        for (unsigned int m = 0; m < model->materialcount; m++)
            if (view.batches[m].trianglecount > 0 && translucent(m, mode) == (pass == 1))
                drawBatch(&view.batches[m], mode, pass == 1);
    }
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    setTextureMatrix(nullptr);
    if (mode & MODEL_TEXTURE)
        glBindTexture(GL_TEXTURE_2D, view.texture);
}

static void drawScene(unsigned int mode)
{
    // tarnDraw follows the materials of the triangles by itself; the viewer
    // sorts them only to bind their images, to blend them last, or to give
    // them light of their own.
    bool lit = (mode & MODEL_MATERIAL) != 0, mapped = (mode & MODEL_TEXTURE) != 0;
    bool batched = view.translucent || (lit && view.emissive) ||
                   (mapped && (view.ownMaps || (lit && view.specular)));
    bool elements = view.model->lines || view.model->points;
    if (view.batches && batched) {
        drawBatches(mode);
    } else if ((mode & MODEL_COLOR) && vertexColours(view.model)) {
        tarnDraw(view.model, (mode & ~MODEL_COLOR) | MODEL_VERTEXCOLOR);
        elements = false;
    } else {
        tarnDraw(view.model, mode);
        elements = false;
    }
    if (elements) {
        // The polylines and points alone: tarnDraw draws them after no triangles.
        TarnModel only = *view.model;
        only.groups = nullptr;
        tarnDraw(&only, MODEL_NONE);
    }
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
    if (view.model->materials && !view.batches)
        fprintf(stderr, "tarnview: warning: out of memory; materials shown without their maps\n");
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
    for (unsigned int i = 0; i < view.uploadCount; i++)
        glDeleteTextures(1, &view.uploads[i].name);
    glutExit();
    free(view.uploads);
    free(view.materialMaps);
    free(view.drawn);
    viewFreeMaterialGroups(view.batches, view.model->materialcount);
    tarnFreeModel(view.model);
    free(view.image);
    return 0;
}
