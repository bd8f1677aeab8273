// controls.cpp: the viewer's key table, mode switching and texts.
#include "controls.h"

#include <cstring>

// Turns key presses into modes, and the viewer's state into text for the title, the status and the
// help. The viewer looks a key up with viewFindKey and acts on its entry; for a mode key,
// viewToggle works out the bits asked for and viewServable then gives the mode the model can
// serve. The text functions write only to the buffer or stream they are given. Lookup and help
// read the same table, so a new row reaches both, but a new action also needs a case in
// onKeyboard.
const ViewKey viewKeys[] = {
    {'f', ACTION_MODE, MODEL_FLAT, MODEL_SMOOTH, "f", "flat shading (facet normals)"},
    {'s', ACTION_MODE, MODEL_SMOOTH, MODEL_FLAT, "s", "smooth shading (vertex normals)"},
    {'w', ACTION_MODE, MODEL_WIRE, 0, "w", "wire frame"},
    {'c', ACTION_MODE, MODEL_COLOR, MODEL_MATERIAL, "c",
     "colour from the materials' diffuse colour"},
    {'m', ACTION_MODE, MODEL_MATERIAL, MODEL_COLOR, "m", "full materials"},
    {'t', ACTION_MODE, MODEL_TEXTURE, 0, "t",
     "texture (the file's coordinates, or a sphere map of the normals)"},
    {'l', ACTION_LIST, 0, 0, "l", "display list or immediate drawing"},
    {'+', ACTION_CREASE_UP, 0, 0, "+ =", "wider crease angle (smoother normals)"},
    {'=', ACTION_CREASE_UP, 0, 0, nullptr, nullptr},
    {'-', ACTION_CREASE_DOWN, 0, 0, "-", "narrower crease angle (sharper edges)"},
    {'p', ACTION_PRINT, 0, 0, "p", "print the mode and the model's statistics"},
    {'h', ACTION_HELP, 0, 0, "h", "print these controls"},
    {'q', ACTION_QUIT, 0, 0, "q Esc", "quit"},
    {27, ACTION_QUIT, 0, 0, nullptr, nullptr},
};
// Taken here because the header declares the array without a size, so sizeof would not compile
// elsewhere.
const size_t viewKeyCount = sizeof viewKeys / sizeof viewKeys[0];

// The first matching row wins, and case matters: 'F' finds nothing.
const ViewKey* viewFindKey(unsigned char key)
{
    for (size_t i = 0; i < viewKeyCount; i++)
        if (viewKeys[i].key == key)
            return &viewKeys[i];
    return nullptr;
}

// From smooth and wire, the f key sets flat and clears smooth, giving flat and wire. Pressing f
// again leaves wire alone: switching off does not bring smooth back.
unsigned int viewToggle(unsigned int mode, const ViewKey* key)
{
    if (mode & key->bit)
        return mode & ~key->bit;
    return (mode | key->bit) & ~key->clears;
}

// Compares the text, not the pointers. With a null warned the loop never runs, so every line
// counts as new.
static bool alreadyWarned(const ViewWarned* warned, const char* line)
{
    for (unsigned int i = 0; warned && i < warned->count; i++)
        if (strcmp(warned->lines[i], line) == 0)
            return true;
    return false;
}

unsigned int viewServable(const TarnModel* model, unsigned int mode, FILE* out, ViewWarned* warned)
{
    TarnModeWarnings warnings;
    mode = tarnServableMode(model, mode, TARN_FOR_DRAWING, &warnings);
    for (unsigned int i = 0; i < warnings.count; ++i) {
        if (alreadyWarned(warned, warnings.lines[i]))
            continue;
        // fputs adds no newline, so a line must bring its own. Only its pointer goes into warned,
        // so the text must live as long as warned does.
        fputs(warnings.lines[i], out);
        // There are no more distinct lines than checks.
        if (warned && warned->count < TARN_MODE_CHECKS)
            warned->lines[warned->count++] = warnings.lines[i];
    }
    // Output to a pipe or file is buffered, and would otherwise wait there while the viewer keeps
    // running.
    fflush(out);
    return mode;
}

// direction is 1 or -1 for one key press: 90 goes to 105 or 75, while 175 upwards gives 190 and is
// held at 180.
float viewStepCrease(float angle, int direction)
{
    float stepped = angle + (float)direction * CREASE_STEP;
    if (stepped < CREASE_MIN)
        return CREASE_MIN;
    if (stepped > CREASE_MAX)
        return CREASE_MAX;
    return stepped;
}

// The order of the table, not of the key presses, sets the order of the words. size must be at
// least 1, since the terminator is written first.
void viewModeText(char* out, size_t size, unsigned int mode)
{
    static const struct {
        unsigned int bit;
        const char* name;
    } names[] = {
        {MODEL_FLAT, "flat"},    {MODEL_SMOOTH, "smooth"},     {MODEL_WIRE, "wire"},
        {MODEL_COLOR, "colour"}, {MODEL_MATERIAL, "material"}, {MODEL_TEXTURE, "texture"},
    };
    size_t used = 0;
    out[0] = '\0';
    for (const auto& name : names) {
        if (!(mode & name.bit))
            continue;
        int n = snprintf(out + used, size - used, "%s%s", used ? " " : "", name.name);
        // snprintf returns the length it wanted, not what it wrote. With size 10, "flat" makes
        // used 4; " smooth" wants 7 of the 6 bytes left, so the text is cut back to "flat".
        if (n < 0 || (size_t)n >= size - used) {
            out[used] = '\0'; // whole names only
            return;
        }
        used += (size_t)n;
    }
    // Reached with used at 0 only when no named bit is set; a first name that doesn't fit has
    // already returned an empty text.
    if (used == 0)
        snprintf(out, size, "positions only");
}

// Returns a pointer into path, not a copy, so it lasts only as long as path.
static const char* baseName(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void viewTitle(char* out, size_t size, const char* path, const TarnModel* model, double fps,
               const char* note)
{
    // n is the length wanted, so n >= size means the title is already cut. Each later part is
    // added only while n is below size, which also keeps size - n from wrapping round.
    int n = snprintf(out, size, "tarnview: %s, %u vertices, %u triangles", baseName(path),
                     model->vertexcount, model->trianglecount);
    if (fps >= 0 && n >= 0 && (size_t)n < size)
        n += snprintf(out + n, size - (size_t)n, ", %.0f fps", fps);
    if (note && note[0] && n >= 0 && (size_t)n < size)
        snprintf(out + n, size - (size_t)n, ", %s", note);
}

void viewPrintStatus(FILE* out, const TarnModel* model, unsigned int mode,
                     const ViewSources* sources)
{
    // All six names with their spaces take 40 characters, so none is dropped here.
    char modeText[80];
    viewModeText(modeText, sizeof modeText, mode);
    fprintf(out, "mode: %s, %s\n", modeText,
            sources->useList ? "display list" : "immediate drawing");
    fprintf(out, "model: %s\n", model->path);
    fprintf(out, "  vertices:       %u (fitted to the unit cube, scale %g)\n", model->vertexcount,
            sources->fitScale);
    fprintf(out, "  triangles:      %u\n", model->trianglecount);
    fprintf(out, "  groups:         %u\n", model->groupcount);
    fprintf(out, "  materials:      %u%s\n", model->materialcount,
            model->materials ? "" : " (no material library)");
    // partlyComputed is tested first, so it decides the text when both flags are set.
    if (sources->partlyComputed)
        fprintf(out,
                "  normals:        %u (from the file, and at a crease angle of %g degrees "
                "where it gives none)\n",
                model->normalcount, sources->crease);
    else if (sources->computedNormals)
        fprintf(out, "  normals:        %u (crease angle %g degrees)\n", model->normalcount,
                sources->crease);
    else
        fprintf(out, "  normals:        %u (from the file)\n", model->normalcount);
    fprintf(out, "  facet normals:  %u\n", model->facetnormcount);
    // The coordinates can be missing until texture mode is asked for, when changeMode calls
    // viewEnsureTexCoords.
    if (model->texcoords)
        fprintf(out, "  texture coords: %u (%s)\n", model->texcoordcount,
                sources->sphereMapped ? "sphere map of the normals" : "from the file");
    else
        fprintf(out, "  texture coords: none yet\n");
    if (sources->fps >= 0)
        fprintf(out, "  frame rate:     %.1f fps\n", sources->fps);
    fflush(out);
}

void viewPrintHelp(FILE* out)
{
    fprintf(out, "tarnview controls:\n"
                 "  left drag     rotate\n"
                 "  right drag    zoom (drag up to enlarge)\n"
                 "  middle click  reset the view\n");
    // Rows without a label are second keys, already named in the first key's label, as "q Esc"
    // does for 27. The width of 12 lines the rows up with the mouse lines above, so longer labels
    // would break the column.
    for (size_t i = 0; i < viewKeyCount; i++) {
        const ViewKey* key = &viewKeys[i];
        if (key->label)
            fprintf(out, "  %-12s  %s\n", key->label, key->help);
    }
    fprintf(out, "maps drawn in texture mode: map_Kd, map_d (opacity), map_Ks and map_Ke, with\n"
                 "  their -o, -s and -clamp; the material mode also shows Ks, Ns, Ke and d\n"
                 "maps not drawn, beyond what OpenGL 1.1's fixed lighting can do: bump and\n"
                 "  map_bump, norm, disp, decal, refl, map_Ka, map_Ns, map_Pr, map_Pm, map_Ps\n");
    fflush(out);
}
