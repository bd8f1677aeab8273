/* tarn: read Wavefront OBJ/MTL models into flat arrays, process them, draw
 * them with OpenGL 1.1, write them back, and read raw PPM images.
 *
 * Usage:
 *
 *     TarnModel* model = tarnReadOBJ("data/car.obj");
 *     tarnFitUnitCube(model);
 *     tarnFaceNormals(model);
 *     tarnVertexNormals(model, 90.0f);
 *     ...
 *     tarnDraw(model, MODEL_SMOOTH | MODEL_MATERIAL);   (link tarn::gl)
 *     ...
 *     tarnFreeModel(model);
 *
 * Every block that a function hands to its caller comes from malloc: release
 * it with free(), or a whole model with tarnFreeModel.
 *
 * Messages: a request the model cannot serve prints a line on standard
 * output that begins with the function's name and "()", and the operation
 * goes on without it. A file that cannot be opened is reported on standard
 * error and ends the process with status 1, unless the function says
 * otherwise; tarnTryReadOBJ reads a model without ending the process.
 *
 * Memory: every allocation is checked. A read that runs out of memory fails
 * like a read of a file that can't be read ("...: out of memory."); a
 * processing operation that runs out prints "name() failed: out of memory;
 * ..." on standard error and leaves the model as it was.
 *
 * Threads: distinct models may be read, processed and written from
 * different threads at once (their lines on standard output and error may
 * then interleave). The library changes no process-wide state: not the
 * umask, the locale, the working directory or a signal handler. Numbers are
 * read and written in the same form whatever locale the program set. */
#ifndef TARN_TARN_H
#define TARN_TARN_H

#include <stddef.h>
#include <stdio.h>

#include "vector.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Records ----------------------------------------------------------- */

/* A material of a model's material table. */
typedef struct TarnMaterial {
    char* name;        /* owned; material 0 is the built-in "default" */
    float diffuse[4];  /* red, green, blue, alpha */
    float ambient[4];  /* red, green, blue, alpha */
    float specular[4]; /* red, green, blue, alpha */
    float emissive[4]; /* not read from files; 0, 0, 0, 1 */
    float shininess;   /* specular exponent, 0 to 128 */
} TarnMaterial;

/* A triangle: 1-based indices into the model's arrays. */
typedef struct TarnTriangle {
    unsigned int vertexidx[3];   /* positions of corners 0, 1, 2, in winding order */
    unsigned int normalidx[3];   /* normals of the corners; 0 when the face had none */
    unsigned int texcoordidx[3]; /* texture coordinates; 0 when the face had none */
    unsigned int facetnormidx;   /* facet normal; 0 until tarnFaceNormals */
} TarnTriangle;

/* A named group of triangles; groups form a list, newest first. */
typedef struct TarnGroup {
    char* name;                 /* owned; unique within the model */
    unsigned int trianglecount; /* used entries of triangleidx */
    unsigned int* triangleidx;  /* owned; 0-based indices into triangles */
    unsigned int material;      /* 0-based index into materials */
    struct TarnGroup* next;     /* the next (older) group, or null */
} TarnGroup;

/* A model. Positions, normals, texture coordinates and facet normals are
 * numbered from 1, as in the OBJ file: their arrays hold count + 1 entries,
 * and entry 0 is a spare that no valid index names (it reads as zeros).
 * Entry k of vertices, normals or facetnorms is the three floats at 3k;
 * entry k of texcoords is the two floats at 2k. Triangles and materials
 * are numbered from 0. */
typedef struct TarnModel {
    char* path;   /* owned copy of the path that was read */
    char* mtllib; /* owned; the material library as the file names it, or null */

    unsigned int vertexcount; /* number of positions */
    float* vertices;          /* owned; 3 x (vertexcount + 1); never null */

    unsigned int normalcount; /* number of normals */
    float* normals;           /* owned; 3 x (normalcount + 1), or null */

    unsigned int texcoordcount; /* number of texture coordinate pairs */
    float* texcoords;           /* owned; 2 x (texcoordcount + 1), or null */

    unsigned int facetnormcount; /* number of facet normals; 0 after reading */
    float* facetnorms;           /* owned; 3 x (facetnormcount + 1), or null */

    unsigned int trianglecount; /* number of triangles */
    TarnTriangle* triangles;    /* owned; trianglecount records */

    unsigned int materialcount; /* number of materials */
    TarnMaterial* materials;    /* owned, or null when no library was read */

    unsigned int groupcount; /* number of groups */
    TarnGroup* groups;       /* head of the group list; "default" is last */

    float origin[3]; /* 0, 0, 0; not used by the library */
} TarnModel;

/* ---- Mode flags: what drawing and writing use -------------------------- */

#define MODEL_NONE 0u      /* positions only */
#define MODEL_FLAT 1u      /* facet normals */
#define MODEL_SMOOTH 2u    /* vertex normals */
#define MODEL_TEXTURE 4u   /* texture coordinates */
#define MODEL_COLOR 8u     /* colour from the material's diffuse colour */
#define MODEL_MATERIAL 16u /* full material */
#define MODEL_WIRE 32u     /* drawing only: each triangle as a closed outline */

/* ---- Reading ----------------------------------------------------------- */

/* Reads an OBJ file, and the material library it names, into a new model.
 * The caller owns the model: release it with tarnFreeModel.
 * A material library is looked up in the model file's directory.
 * Prints "tarnFindMaterial():  can't find material ..." on standard output
 * for a usemtl name that no material has, and goes on with material 0.
 * Only regular files are read: a FIFO, a device or a directory is refused
 * ("tarnReadOBJ() failed: can't read data file "path": not a regular
 * file."), so that a read never waits for a writer or reads without end.
 * Ends the process with status 1 when a file can't be opened or read, when
 * memory runs out ("... can't read data file "path": out of memory."), when
 * a face names an index that is 0 or beyond its count ("tarnReadOBJ()
 * failed: ..." on standard error), or when the file holds a word that
 * begins with "v" and is no keyword ("tarnFirstPass(): Unknown token ..."
 * on standard output).
 * Numbers are read as in the C locale, whatever the program's locale. A
 * line ends at a newline, a carriage return, or the pair of both. A line
 * that holds fewer numbers than its keyword takes gets zeros for the rest. */
TarnModel* tarnReadOBJ(const char* path);

/* Reads like tarnReadOBJ but never ends the process: on failure it releases
 * everything, writes the message (without a newline, cut to errorsize) into
 * error when error is not null, and returns null. */
TarnModel* tarnTryReadOBJ(const char* path, char* error, size_t errorsize);

/* Releases the model and everything it owns. Asserts that model is not null. */
void tarnFreeModel(TarnModel* model);

/* The counting pass of tarnReadOBJ over a stream that stands at its start:
 * counts positions, normals, texture coordinates and triangles, creates the
 * groups and sizes their triangleidx, and reads every material library
 * named. Ends the process as tarnReadOBJ does. */
void tarnFirstPass(TarnModel* model, FILE* stream);

/* The filling pass of tarnReadOBJ over the same stream, rewound, after the
 * arrays were allocated at the counted sizes. It never stores past those
 * sizes, nor past the room that tarnFirstPass gave each group: a stream that
 * holds other lines than the counted one ends the process with "tarnReadOBJ()
 * failed: "path" changed while it was read.". Ends the process as
 * tarnReadOBJ does. */
void tarnFillPass(TarnModel* model, FILE* stream);

/* Returns the first group, from the head, whose name equals name byte for
 * byte, or null. Asserts that model is not null. */
TarnGroup* tarnLookupGroup(TarnModel* model, const char* name);

/* Returns the group named name, creating it at the head of the list (with
 * no triangles and material 0) when there is none; null when memory runs
 * out. */
TarnGroup* tarnGetOrAddGroup(TarnModel* model, const char* name);

/* Returns the index of the first material named name. When none is, or the
 * model has no materials, prints "tarnFindMaterial():  can't find material
 * "name"." on standard output and returns 0. */
unsigned int tarnFindMaterial(TarnModel* model, const char* name);

/* Reads the material library name, looked up in the directory of the
 * model's path, into a new material table that replaces (and releases) the
 * model's earlier one. Entry 0 is the built-in "default"; the library's
 * materials follow in file order. Reads only a regular file, as
 * tarnReadOBJ does. Ends the process with status 1 when the library can't
 * be opened or read, holds more materials than a table can, or memory runs
 * out ("tarnReadMTL() failed: ..." on standard error). */
void tarnReadMTL(TarnModel* model, const char* name);

/* Returns a new string, owned by the caller: path cut after its last "/",
 * or the empty string when it has none; null when memory runs out. */
char* tarnDirPrefix(const char* path);

/* ---- Drawing (link tarn::gl) ------------------------------------------- */

/* Draws the model with OpenGL immediate mode, group by group (newest
 * first), using the data that mode asks for: one GL_TRIANGLES primitive per
 * group, or under MODEL_WIRE one GL_LINE_LOOP per triangle. A bit the model
 * cannot serve is dropped with a "tarnDraw() warning: ..." line on standard
 * output, on every call; MODEL_SMOOTH wins over MODEL_FLAT and
 * MODEL_MATERIAL over MODEL_COLOR. Leaves GL_COLOR_MATERIAL enabled under
 * MODEL_COLOR and disabled under MODEL_MATERIAL. Needs a current context,
 * outside glBegin/glEnd. Trusts the indices to be as the reader leaves them
 * (it checks none). Asserts that model and model->vertices are not null. */
void tarnDraw(TarnModel* model, unsigned int mode);

/* Compiles what tarnDraw(model, mode) issues into a new display list and
 * returns its name (0 when glGenLists gives none); the list belongs to the
 * caller. The warnings are printed once, while compiling; replaying the
 * list prints nothing. */
unsigned int tarnMakeList(TarnModel* model, unsigned int mode);

/* ---- Processing -------------------------------------------------------- */

/* Writes the size of the model's bounding box along x, y and z (largest
 * coordinate minus smallest) into dimensions; all 0 without vertices.
 * Asserts that model, model->vertices and dimensions are not null. */
void tarnExtents(TarnModel* model, float* dimensions);

/* Centres the model's bounding box on the origin and scales it uniformly so
 * that its largest axis runs from -1 to 1; returns the scale factor applied.
 * A model whose vertices all coincide is only centred, and one without
 * vertices is left as it is: both return 1. Normals are not changed.
 * Asserts that model and model->vertices are not null. */
float tarnFitUnitCube(TarnModel* model);

/* Multiplies every coordinate of every position by factor.
 * Asserts that model is not null. */
void tarnScaleBy(TarnModel* model, float factor);

/* Adds offset (x, y, z) to every position.
 * Asserts that model and offset are not null. */
void tarnTranslateBy(TarnModel* model, const float* offset);

/* Reverses the winding of every triangle (exchanges corners 0 and 2 of its
 * vertexidx, and of its normalidx and texcoordidx when the model has normals
 * or texture coordinates) and negates every facet and vertex normal.
 * Calling it twice restores the model. Asserts that model is not null. */
void tarnFlipWinding(TarnModel* model);

/* Computes one unit normal per triangle, entry t + 1 for triangle t, into a
 * new facetnorms of trianglecount + 1 entries that replaces (and releases)
 * the earlier one, and sets every triangle's facetnormidx. A triangle whose
 * corners are collinear gets the normal (0, 0, 0). Counter-clockwise corners
 * give a normal towards the viewer.
 * When memory runs out it prints "tarnFaceNormals() failed: out of memory; the model is
 * unchanged." on standard error and changes nothing.
 * Asserts that model and model->vertices are not null. */
void tarnFaceNormals(TarnModel* model);

/* Computes vertex normals for smooth shading: at each position, the facet
 * normals of the triangles that use it whose dot product with a reference
 * facet normal (that of the highest-numbered such triangle) exceeds
 * cos(angle degrees) are averaged into one shared normal; every other corner there gets a copy of
 * its own facet normal. Replaces (and releases) normals with a new array of
 * exactly normalcount + 1 entries, ordered by position (the shared normal
 * first, then the copies from the highest triangle down), and sets every
 * corner's normalidx. Prints "tarnVertexNormals(): vertex w/o a triangle"
 * on standard error for each position no triangle uses, and goes on.
 * When memory runs out it prints "tarnVertexNormals() failed: out of memory; the model is
 * unchanged." on standard error and changes nothing.
 * Asserts that model and model->facetnorms are not null: run
 * tarnFaceNormals first. */
void tarnVertexNormals(TarnModel* model, float angle);

/* Generates one texture coordinate pair per position by projecting it onto
 * the x-z plane: u = (x s + 1) / 2 and v = (z s + 1) / 2 with s = 2 over the
 * largest extent (1 when that is 0), so that a model centred on the origin
 * gets values from 0 to 1. Replaces (and releases) texcoords with
 * vertexcount + 1 pairs and sets every triangle's texcoordidx to its
 * vertexidx.
 * When memory runs out it prints "tarnPlanarTexCoords() failed: out of memory; the model is
 * unchanged." on standard error and changes nothing.
 * Asserts that model and then model->vertices are not null. */
void tarnPlanarTexCoords(TarnModel* model);

/* Generates one sphere-map texture coordinate pair per vertex normal: u is
 * the angle of the normal's y-z part around the x axis from -y (0) to +y
 * (1), v its angle to +x, from 0 to 1; normals on the x axis get (0, 0).
 * Replaces (and releases) texcoords with normalcount + 1 pairs and sets
 * every triangle's texcoordidx to its normalidx. Recompute after changing
 * the normals.
 * When memory runs out it prints "tarnSphereTexCoords() failed: out of memory; the model is
 * unchanged." on standard error and changes nothing.
 * Asserts that model and model->normals are not null. */
void tarnSphereTexCoords(TarnModel* model);

/* Welds the *pointcount 3-float vectors at points[3..] (1-based, entry 0
 * spare): returns a new array of *pointcount + 1 entries, a copy of points
 * whose entries 1 to the kept number are overwritten with the kept vectors
 * in the order first met; the caller owns it (release with free()). Sets
 * *pointcount to the kept number and overwrites the x component of every
 * input entry with the 1-based index, as a float, of the vector it was
 * merged into (exact up to 2^24 vectors; tarnMergeVertices has no limit).
 * A vector merges into the first kept vector, in index order, from which
 * every component differs by strictly less than epsilon; closeness is not
 * chained, so the input's order decides the result. Epsilon 0 merges
 * nothing; a vector with an infinite or NaN coordinate merges with nothing.
 * Takes time linear in the number of vectors. Makes no assertions.
 * When memory runs out it prints "tarnMergeVectors() failed: out of memory;
 * the vectors are unchanged." on standard error and returns null, leaving
 * points and *pointcount as they were. */
float* tarnMergeVectors(float* points, unsigned int* pointcount, float epsilon);

/* Welds the model's positions as tarnMergeVectors does, replacing (and
 * releasing) vertices with an array of exactly the kept positions (entry 0
 * cleared) and renumbering every triangle's vertexidx; normals, texture
 * coordinates, facet normals and triangles are otherwise untouched.
 * When memory runs out it prints "tarnMergeVertices() failed: out of memory; the model is
 * unchanged." on standard error and changes nothing.
 * Makes no assertions. */
void tarnMergeVertices(TarnModel* model, float epsilon);

/* ---- Writing ----------------------------------------------------------- */

/* Writes the model as an OBJ file at objpath, with the data that mode asks
 * for: MODEL_SMOOTH the vertex normals, MODEL_FLAT (without MODEL_SMOOTH)
 * the facet normals as the file's normals, MODEL_TEXTURE the texture
 * coordinates, MODEL_MATERIAL an "mtllib" line, one "usemtl" line per group
 * and, when the model names a library, that library beside the file as
 * tarnWriteMTL writes it. MODEL_COLOR writes nothing; other bits are
 * ignored. Every triangle is one face line; a face leaves out an index kind
 * that its triangle lacks (0), so that every written file reads back.
 * Floats are written as printf's "%f" writes them in the C locale, indices
 * as decimal integers.
 * Asserts that model is not null; the model must be consistent, as
 * tarnReadOBJ builds it, and is not changed.
 * A bit the model can't serve, or that conflicts with another, is dropped
 * with a "tarnWriteOBJ() warning: ..." line on standard output.
 * The library is written in objpath's directory under the last path
 * component of the model's mtllib when that ends in ".mtl" (in any case),
 * begins with no dot, holds no blank and is not objpath's own name;
 * otherwise under objpath's name with its ending replaced by ".mtl"
 * (leading dots dropped, blanks made "_"). The "mtllib" line names the
 * file written, so reading objpath back finds it, and a name read from a
 * file never chooses which other file is replaced.
 * Files are replaced safely: a regular file (or a new one) is written to a
 * temporary file in its directory, which stays invisible where the system
 * allows (else it is hidden, ".tarn-" and six letters), is synced to the
 * disk and then renamed over the old file, so that a reader, a crash or a
 * power cut sees the old file or the new one, never a part. The new file
 * keeps the old one's permission bits (and owner, where the process may
 * give it), or gets 0666 less the umask; a symbolic link goes on naming the
 * file it names, and devices and pipes are written directly. In a
 * directory where no file can be made, or a sticky one (as /tmp) where
 * another user's file can't be replaced, a writable file is written in
 * place instead, every write still checked; a failure then leaves it cut
 * short.
 * Both files are complete before either is put in place; the library goes
 * first. Ends the process with status 1 when a file can't be opened
 * ("tarnWriteOBJ() failed: can't open file "objpath" to write.", or
 * tarnWriteMTL's line) or written, memory ran out or a file can't be put in
 * place ("tarnWriteOBJ() failed: can't write file "objpath": reason."), on
 * standard error, leaving no temporary file behind and the older files
 * untouched, except a file written in place and, when only the last step
 * fails, the library, which is then new beside the old model. */
void tarnWriteOBJ(TarnModel* model, const char* objpath, unsigned int mode);

/* Writes the model's material table as an MTL library named by the last
 * path component of libname in the directory of objpath (tarnDirPrefix).
 * Material 0 is left out when it is the built-in "default" with the values
 * the reader gives it, so that reading the library back gives the same
 * table. Shininess is written on the file's scale of 0 to 1000. The file
 * is replaced as tarnWriteOBJ replaces its own. Ends the process with
 * status 1, leaving any older file untouched (unless written in place),
 * when the file can't be opened ("tarnWriteMTL() failed: can't open file
 * "name".") or written, or memory ran out ("tarnWriteMTL() failed: can't
 * write file "name": reason."), on standard error. */
void tarnWriteMTL(TarnModel* model, const char* objpath, const char* libname);

/* ---- Images ------------------------------------------------------------ */

/* Reads a raw (P6) PPM image. Returns width x height x 3 bytes of RGB,
 * top row first, allocated with malloc: release with free(). Samples are
 * scaled from the header's maximum value to 0..255; above 255 each sample
 * is two bytes, most significant first. The header's numbers may stand on
 * one to three lines after the "P6" line, with "#" comment lines before and
 * between them. Sets *width and *height only on success. Returns null,
 * after a line on standard error that begins with the path ("path: Not a
 * raw PPM file", the system's reason, ...), when the file can't be opened
 * or read, isn't raw PPM, ends early, or has a width or height below 1 or
 * a maximum value outside 1 to 65535, or is too large to hold. */
unsigned char* tarnLoadPPM(const char* imagepath, int* width, int* height);

#ifdef __cplusplus
}
#endif

#endif
