// controls.h: the viewer's key table, mode switching and texts, free of any window.
#pragma once

#include <cstddef>
#include <cstdio>

#include "tarn/tarn.h"

enum ViewAction {
    ACTION_MODE,        // toggles bit, and clears the bits of clears
    ACTION_LIST,        // switches between immediate drawing and a display list
    ACTION_CREASE_UP,   // recomputes the vertex normals at a wider crease angle
    ACTION_CREASE_DOWN, // recomputes them at a narrower one
    ACTION_PRINT,       // prints the mode and the model's statistics
    ACTION_HELP,        // prints the controls
    ACTION_QUIT,
};

struct ViewKey {
    unsigned char key;
    ViewAction action;
    unsigned int bit;    // ACTION_MODE only
    unsigned int clears; // ACTION_MODE only: bits that exclude bit
    const char* label;   // how the help names the key, or null for a second key of an action
    const char* help;
};

extern const ViewKey viewKeys[];
extern const size_t viewKeyCount;

// Steps of the crease-angle keys, in degrees, and their bounds.
const float CREASE_STEP = 15.0f;
const float CREASE_MIN = 0.0f;
const float CREASE_MAX = 180.0f;

// The entry of key in viewKeys, or null when the key is not bound.
const ViewKey* viewFindKey(unsigned char key);

// The mode that an ACTION_MODE key asks for: its bit flipped, the bits it
// excludes cleared when it is switched on.
unsigned int viewToggle(unsigned int mode, const ViewKey* key);

// The warnings that viewServable has printed, so that each comes once in a run.
struct ViewWarned {
    unsigned int count;
    const char* lines[TARN_MODE_CHECKS];
};

// The mode that tarnDraw draws for mode, after printing on out the warnings
// that tarnDraw would print (when the mode changes, not on every frame),
// but for those already in warned, to which it adds what it prints. A null
// warned prints them all.
unsigned int viewServable(const TarnModel* model, unsigned int mode, FILE* out,
                          ViewWarned* warned = nullptr);

// The crease angle one key step from angle, kept within its bounds.
float viewStepCrease(float angle, int direction);

// "flat wire material", or "positions only" for MODEL_NONE.
void viewModeText(char* out, size_t size, unsigned int mode);

// The window title: file name, counts, when fps is not negative the frame
// rate, and then the note unless it is null or empty.
void viewTitle(char* out, size_t size, const char* path, const TarnModel* model, double fps,
               const char* note = nullptr);

// Where the viewer's normals and texture coordinates came from.
struct ViewSources {
    bool computedNormals; // vertex normals at crease, not from the file
    bool partlyComputed;  // computed only for the corners the file gives none
    float crease;
    bool sphereMapped; // texture coordinates from the normals, not from the file
    bool useList;
    float fitScale;
    double fps; // negative until measured
};

void viewPrintStatus(FILE* out, const TarnModel* model, unsigned int mode,
                     const ViewSources* sources);
void viewPrintHelp(FILE* out);
