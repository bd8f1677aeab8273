/* tarn: read Wavefront OBJ/MTL models into flat arrays, process them, draw
 * them with OpenGL 1.1, write them back, and read raw PPM images.
 *
 * Usage:
 *
 *     char error[256];
 *     TarnReadOptions options = tarnDefaultReadOptions();
 *     TarnModel* model = tarnReadOBJWithOptions("data/car.obj", &options, error, sizeof error);
 *     if (!model) { fprintf(stderr, "%s\n", error); ... }
 *     tarnFitUnitCube(model);
 *     tarnFaceNormals(model);
 *     tarnVertexNormals(model, 90.0f);
 *     ...
 *     tarnDraw(model, MODEL_SMOOTH | MODEL_MATERIAL);   (link tarn::gl)
 *     ...
 *     tarnFreeModel(model);
 *
 * tarnReadOBJ(path) and tarnTryReadOBJ(path, error, errorsize) read the
 * strict dialect, as options.strict does; tarnReadOBJ ends the process when
 * the file can't be read, tarnTryReadOBJ returns null with the message.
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
 * Preconditions: what a function "asserts" it checks in every build, the
 * library's release builds (compiled with NDEBUG) included; a failed check
 * prints the condition on standard error, as assert does, and aborts. The
 * inline helpers of vector.h use assert itself, so NDEBUG in the calling
 * program turns their checks off.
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

/* Declared ahead, so that each record may come before the parts it names. */
typedef struct TarnTriangle TarnTriangle;
typedef struct TarnGroup TarnGroup;
typedef struct TarnMaterial TarnMaterial;
typedef struct TarnTextureMap TarnTextureMap;
typedef struct TarnElement TarnElement;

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

    float* colors; /* owned; 3 x (vertexcount + 1) red, green, blue per position, or null */
    unsigned int mtllibcount; /* number of material libraries the file names */
    char** mtllibs;           /* owned; each as the file names it, in file order, or null */

    /* Entry t belongs to triangle t (trianglecount entries). */
    unsigned int* trianglematerials; /* owned; 0-based index into materials: the usemtl in
                                        force; null when every triangle has its group's
                                        material (see tarnTriangleMaterials) */
    unsigned int* trianglesmoothing; /* owned; smoothing group ("s 4": 4, "s off": 0); null
                                        when no triangle is in one */

    /* Polylines and points, kept by tarnReadOBJWithOptions and
     * tarnReadOBJFromMemory in file order; the strict readers keep none. */
    unsigned int linecount;          /* number of polylines */
    TarnElement* lines;              /* owned; linecount records, or null */
    unsigned int pointcount;         /* number of "p" lines */
    TarnElement* points;             /* owned; pointcount records, or null */
    unsigned int elementcornercount; /* entries of elementvertices and elementtexcoords */
    unsigned int* elementvertices;   /* owned; 1-based positions of the corners of lines and
                                        points, or null when there are none */
    unsigned int* elementtexcoords;  /* owned; 1-based texture coordinates of those corners, 0
                                        for a corner without; null when no corner has one */
} TarnModel;

/* A triangle: 1-based indices into the model's arrays. */
struct TarnTriangle {
    unsigned int vertexidx[3];   /* positions of corners 0, 1, 2, in winding order */
    unsigned int normalidx[3];   /* normals of the corners; 0 when the face had none */
    unsigned int texcoordidx[3]; /* texture coordinates; 0 when the face had none */
    unsigned int facetnormidx;   /* facet normal; 0 until tarnFaceNormals */
};

/* A named group of triangles; groups form a list, newest first. */
struct TarnGroup {
    char* name;                 /* owned; unique within the model */
    unsigned int trianglecount; /* used entries of triangleidx */
    unsigned int* triangleidx;  /* owned; 0-based indices into triangles */
    unsigned int material;      /* 0-based index into materials (see tarnReadOBJ) */
    struct TarnGroup* next;     /* the next (older) group, or null */
};

/* A polyline ("l") or a line of points ("p") of the real-file dialect: its
 * corners are entries first to first + count - 1 of the model's
 * elementvertices (and elementtexcoords). The group is counted from the end
 * of the group list: 0 is "default", 1 the first group the file names, and
 * so on; so a group added to the model later (at the list's head) changes
 * no record. */
struct TarnElement {
    unsigned int first;    /* 0-based into elementvertices */
    unsigned int count;    /* corners: 2 or more in a polyline, 1 or more in points */
    unsigned int material; /* 0-based index into materials: the usemtl in force */
    unsigned int group;    /* the group's place from the list's end ("default": 0) */
};

/* How a material lets light through, and the illumination model: fields
 * of TarnMaterial.optics. */
typedef struct TarnMaterialOptics {
    float transmission[3]; /* Tf; 1, 1, 1 */
    float refraction;      /* Ni, index of refraction; 1 */
    float opacity;         /* d, or 1 - Tr; 1 (also set as diffuse[3]) */
    int illum;             /* illumination model; 2 */
} TarnMaterialOptics;

/* The physically based fields of a material: TarnMaterial.pbr. */
typedef struct TarnMaterialPBR {
    float roughness;          /* Pr; 0 */
    float metallic;           /* Pm; 0 */
    float sheen;              /* Ps; 0 */
    float clearcoat;          /* Pc; 0 */
    float clearcoatroughness; /* Pcr; 0 */
    float anisotropy;         /* aniso; 0 */
    float anisotropyrotation; /* anisor; 0 */
} TarnMaterialPBR;

/* A material of a model's material table. Its optics and pbr are read only
 * by tarnReadOBJWithOptions in its real-file mode; every other reading
 * leaves them at the values given in their comments.
 *
 * Each texture map is a pointer of its own, null when the material has no
 * such map: most materials have none or one or two, and a material pays
 * only for the maps it has (104 bytes each) beside 14 pointers, not for
 * all 14 inline. A map the reader makes always has a file. The map is
 * owned by the material: allocate one with tarnNewTextureMap, and
 * tarnFreeModel releases it. */
struct TarnMaterial {
    char* name;        /* owned; material 0 is the built-in "default" */
    float diffuse[4];  /* red, green, blue, alpha */
    float ambient[4];  /* red, green, blue, alpha */
    float specular[4]; /* red, green, blue, alpha */
    float emissive[4]; /* not read from files; 0, 0, 0, 1 */
    float shininess;   /* specular exponent, 0 to 128 */

    TarnMaterialOptics optics; /* Tf, Ni, d, illum */
    TarnMaterialPBR pbr;       /* Pr, Pm, Ps, Pc, Pcr, aniso, anisor */
    unsigned int setfields;    /* TARN_MTL_ bits: the fields the file gave */
    char* library; /* owned; the library it came from, as the OBJ file names it, or null */

    /* Owned, or null: no such map. */
    TarnTextureMap* ambientmap;      /* map_Ka */
    TarnTextureMap* diffusemap;      /* map_Kd */
    TarnTextureMap* specularmap;     /* map_Ks */
    TarnTextureMap* shininessmap;    /* map_Ns */
    TarnTextureMap* opacitymap;      /* map_d */
    TarnTextureMap* bumpmap;         /* map_bump or bump */
    TarnTextureMap* displacementmap; /* disp */
    TarnTextureMap* decalmap;        /* decal */
    TarnTextureMap* reflectionmap;   /* refl */
    TarnTextureMap* emissivemap;     /* map_Ke */
    TarnTextureMap* roughnessmap;    /* map_Pr */
    TarnTextureMap* metallicmap;     /* map_Pm */
    TarnTextureMap* sheenmap;        /* map_Ps */
    TarnTextureMap* normalmap;       /* norm */
};

/* A texture map of a material, as an MTL line such as
 * "map_Kd -s 2 2 1 -clamp on wood grain.png" gives it. */
struct TarnTextureMap {
    char* file;              /* owned; the file name as written (blanks kept), or null: no map */
    float offset[3];         /* -o u v w; 0, 0, 0 */
    float scale[3];          /* -s u v w; 1, 1, 1 */
    float turbulence[3];     /* -t u v w; 0, 0, 0 */
    float bumpmultiplier;    /* -bm; 1 */
    float boost;             /* -boost; 0 */
    float base, gain;        /* -mm base gain; 0, 1 */
    float resolution;        /* -texres; 0 */
    int clamp;               /* -clamp on|off; 0 */
    int blendu, blendv;      /* -blendu, -blendv on|off; 1, 1 */
    int colorcorrection;     /* -cc on|off; 0 */
    char channel;            /* -imfchan r|g|b|m|l|z, or 0 */
    char* type;              /* owned; -type of a reflection map (sphere, cube_top, ...), or null */
    unsigned int setoptions; /* TARN_MAP_ bits: the options the file gave */
};

/* Bits of TarnMaterial.setfields: which MTL lines gave a value (texture
 * maps are given when their pointer is not null). */
#define TARN_MTL_KA 0x1u
#define TARN_MTL_KD 0x2u
#define TARN_MTL_KS 0x4u
#define TARN_MTL_KE 0x8u /* into emissive */
#define TARN_MTL_NS 0x10u
#define TARN_MTL_TF 0x20u
#define TARN_MTL_NI 0x40u
#define TARN_MTL_D 0x80u /* d or Tr */
#define TARN_MTL_ILLUM 0x100u
#define TARN_MTL_PR 0x200u
#define TARN_MTL_PM 0x400u
#define TARN_MTL_PS 0x800u
#define TARN_MTL_PC 0x1000u
#define TARN_MTL_PCR 0x2000u
#define TARN_MTL_ANISO 0x4000u
#define TARN_MTL_ANISOR 0x8000u

/* Bits of TarnTextureMap.setoptions. */
#define TARN_MAP_O 0x1u
#define TARN_MAP_S 0x2u
#define TARN_MAP_T 0x4u
#define TARN_MAP_BM 0x8u
#define TARN_MAP_BOOST 0x10u
#define TARN_MAP_MM 0x20u
#define TARN_MAP_TEXRES 0x40u
#define TARN_MAP_CLAMP 0x80u
#define TARN_MAP_BLENDU 0x100u
#define TARN_MAP_BLENDV 0x200u
#define TARN_MAP_CC 0x400u
#define TARN_MAP_IMFCHAN 0x800u
#define TARN_MAP_TYPE 0x1000u

/* ---- The MTL fields ---------------------------------------------------- */

/* How a material field is held and written (TarnMaterialField.kind). */
#define TARN_FIELD_COLOUR 0u    /* three floats: "Kd 1 0.5 0" */
#define TARN_FIELD_NUMBER 1u    /* one float */
#define TARN_FIELD_SHININESS 2u /* one float, 0 to 1000 in the file, 0 to 128 in the record */
#define TARN_FIELD_OPACITY 3u   /* one float: "d 0.5", or "Tr 0.5" for 1 - 0.5 */
#define TARN_FIELD_INTEGER 4u   /* an int */

/* One field of TarnMaterial that an MTL line gives. */
typedef struct TarnMaterialField {
    const char* keyword; /* as written: "Kd" */
    const char* alias;   /* another keyword read for it ("Tr" for d), or null */
    const char* name;    /* the record's member: "diffuse", "pbr.roughness" */
    size_t offset;       /* of the member in TarnMaterial */
    unsigned int kind;   /* TARN_FIELD_ */
    unsigned int count;  /* floats in the member: 4 for a colour with alpha, 3, or 1 */
    unsigned int bit;    /* TARN_MTL_ */
    float start[4];      /* the start value of each float (of an integer, start[0]) */
    int strict;          /* nonzero: tarnReadMTL reads it too */
} TarnMaterialField;

/* The material fields in the order tarnWriteMTL writes them: Ka, Kd, Ks,
 * Ns, Ke, Tf, Ni, d, Pr, Pm, Ps, Pc, Pcr, aniso, anisor, illum. Sets
 * *count to their number (asserts that count is not null). The table is
 * static. */
const TarnMaterialField* tarnMaterialFields(unsigned int* count);

/* One of the 14 texture maps of TarnMaterial. */
typedef struct TarnMapField {
    const char* keyword; /* as written: "map_Kd" */
    const char* alias;   /* another keyword read for it ("map_bump" for bump), or null */
    const char* name;    /* as Python names it: "diffuse_map" */
    size_t offset;       /* of the member (a TarnTextureMap*) in TarnMaterial */
} TarnMapField;

/* The number of texture maps a material has room for. */
#define TARN_TEXTURE_MAPS 14

/* The texture maps in the record's order (map_Ka, map_Kd, map_Ks, map_Ns,
 * map_d, bump, disp, decal, refl, map_Ke, map_Pr, map_Pm, map_Ps, norm).
 * Sets *count to TARN_TEXTURE_MAPS (asserts that count is not null). The
 * table is static. */
const TarnMapField* tarnMapFields(unsigned int* count);

/* The map of material that field names: material's member at
 * field->offset, or null. Asserts that material and field are not null. */
TarnTextureMap* tarnMaterialMap(const TarnMaterial* material, const TarnMapField* field);

/* How a map option is held (TarnMapOption.kind). */
#define TARN_OPTION_NUMBERS 0u /* one to count floats: "-o 0.5" */
#define TARN_OPTION_SWITCH 1u  /* an int, 1 for "on", 0 for "off" */
#define TARN_OPTION_CHANNEL 2u /* a char: one of r, g, b, m, l, z; 0 when not given */
#define TARN_OPTION_TYPE 3u    /* an owned string, or null */

/* One option of a texture map line. */
typedef struct TarnMapOption {
    const char* option; /* as written: "-clamp" */
    size_t offset;      /* of the member in TarnTextureMap */
    unsigned int kind;  /* TARN_OPTION_ */
    unsigned int count; /* of TARN_OPTION_NUMBERS: the most floats, at offset on */
    unsigned int bit;   /* TARN_MAP_ */
    float start[3];     /* the start value of each float (of a switch, start[0]) */
} TarnMapOption;

/* The map options in the order the writer writes them: -o, -s, -t, -bm,
 * -boost, -mm, -texres, -clamp, -blendu, -blendv, -cc, -imfchan, -type.
 * Sets *count to their number (asserts that count is not null). The table
 * is static. */
const TarnMapOption* tarnMapOptions(unsigned int* count);

/* A new texture map with the start value of every option, its file a copy
 * of file (null: none); null when memory runs out. Release it with
 * tarnFreeTextureMap, or leave it to the material that holds it. Makes no
 * assertions. */
TarnTextureMap* tarnNewTextureMap(const char* file);

/* Releases a texture map and its strings; null is allowed. Makes no
 * assertions. */
void tarnFreeTextureMap(TarnTextureMap* map);

/* ---- Mode flags: what drawing and writing use -------------------------- */

#define MODEL_NONE 0u         /* positions only */
#define MODEL_FLAT 1u         /* facet normals */
#define MODEL_SMOOTH 2u       /* vertex normals */
#define MODEL_TEXTURE 4u      /* texture coordinates */
#define MODEL_COLOR 8u        /* colour from the material's diffuse colour */
#define MODEL_MATERIAL 16u    /* full material */
#define MODEL_WIRE 32u        /* drawing only: each triangle as a closed outline */
#define MODEL_VERTEXCOLOR 64u /* drawing only: each corner in its position's colour (colors) */

/* What tarnServableMode reconciles a mode for: the warnings of drawing and
 * of writing are worded differently. */
#define TARN_FOR_DRAWING 0u
#define TARN_FOR_WRITING 1u

/* The most warnings one reconciliation gives: one per check. */
#define TARN_MODE_CHECKS 8

/* The bits that tarnServableMode dropped, in the order it dropped them. */
typedef struct TarnModeWarnings {
    unsigned int count;                  /* warnings given, 0 to TARN_MODE_CHECKS */
    unsigned int bits[TARN_MODE_CHECKS]; /* the bit each warning dropped */
    const char* lines[TARN_MODE_CHECKS]; /* static text, ending in a newline */
} TarnModeWarnings;

/* Returns mode without the bits the model cannot serve: the rule by which
 * tarnDraw (use TARN_FOR_DRAWING) and tarnWriteOBJ (TARN_FOR_WRITING)
 * reconcile their mode. Seven checks run in order, each on the bits the
 * earlier ones left: MODEL_FLAT is dropped without facet normals,
 * MODEL_SMOOTH without normals, MODEL_TEXTURE without texture coordinates,
 * then MODEL_FLAT when MODEL_SMOOTH is set, MODEL_COLOR and MODEL_MATERIAL
 * without materials, and MODEL_COLOR when MODEL_MATERIAL is set; for
 * drawing an eighth drops MODEL_VERTEXCOLOR without colors. The data
 * count as missing when their array is null, whatever the count says.
 * Other bits are returned as they are. Prints nothing: when warnings is not
 * null, it receives each dropped bit with the line that tarnDraw or
 * tarnWriteOBJ prints for it. Asserts that model is not null and that use
 * is one of the two. */
unsigned int tarnServableMode(const TarnModel* model, unsigned int mode, unsigned int use,
                              TarnModeWarnings* warnings);

/* ---- Reading ----------------------------------------------------------- */

/* What each dialect makes of a file's lines: docs/dialects.md. */

/* Reads an OBJ file, and the material library it names, into a new model.
 * The caller owns the model: release it with tarnFreeModel.
 * A material library is looked up in the model file's directory.
 * Prints "tarnFindMaterial():  can't find material ..." on standard output
 * for a usemtl name that no material has, and goes on with material 0.
 * Ends the process with status 1 when a file can't be opened or read, when
 * memory runs out ("... can't read data file "path": out of memory."),
 * when a face names an index that is 0 or beyond its count ("tarnReadOBJ()
 * failed: ..." on standard error, the index as written), when the file is
 * no regular file or is UTF-16 or UTF-32 text, when it holds a word that
 * begins with "v" and is no keyword ("tarnFirstPass(): Unknown token ..."
 * on standard output), or when a file is written to while it is read
 * ("tarnReadOBJ() failed: "path" changed while it was read.", whatever else
 * went wrong; "tarnReadMTL() failed: ..." for a material library).
 * Every triangle's material is its group's material, its smoothing 0:
 * trianglematerials and trianglesmoothing are null, and so are colors and
 * mtllibs; each material's optics and pbr keep their start values.
 * Makes no assertions. */
TarnModel* tarnReadOBJ(const char* path);

/* Reads like tarnReadOBJ but never ends the process: on failure it releases
 * everything, writes the message (without a newline, cut to errorsize) into
 * error when error is not null, and returns null. Makes no assertions. */
TarnModel* tarnTryReadOBJ(const char* path, char* error, size_t errorsize);

/* Receives one warning of tarnReadOBJWithOptions: a line without newline,
 * such as 'model.obj:12: skipped 3 "vp" lines: a model keeps no such
 * data' (the first such line, then how many). */
typedef void (*TarnWarningFunction)(void* user, const char* message);

/* Receives the progress of tarnReadOBJWithOptions: done bytes of total read
 * so far (see TarnReadOptions.progress). */
typedef void (*TarnProgressFunction)(void* user, unsigned long long done, unsigned long long total);

/* Gives tarnReadOBJFromMemory the bytes of a material library: path is the
 * library's name as the model names it, after the directory part of the
 * model's name (for the name "models/car.obj", "mtllib car.mtl" asks for
 * "models/car.mtl", as a read of files would open it). Returns the bytes,
 * their count in *size, which must stay as they are until the read
 * returns; or null when there is no such library. Called on the thread
 * that reads, whenever the read looks for a library (also for the whole
 * rest of an mtllib line that holds blanks, which may name one). */
typedef const char* (*TarnLibraryFunction)(void* user, const char* path, size_t* size);

/* Thread counts (TarnReadOptions.threads, and wherever else a count of
 * threads is given): a count from 1 to TARN_MAX_THREADS is that many
 * threads, more take TARN_MAX_THREADS; 0 is every core this process may
 * run on; TARN_THREADS_DEFAULT (any count below 0) is the environment
 * variable TARN_THREADS when it holds a count from 0 to TARN_MAX_THREADS,
 * else 0. A read takes fewer where more would not be faster. */
#define TARN_MAX_THREADS 1024
#define TARN_THREADS_DEFAULT (-1)

/* How tarnReadOBJWithOptions reads. Start from tarnDefaultReadOptions():
 * fields may be added at the end. */
typedef struct TarnReadOptions {
    int strict;                  /* nonzero: read as tarnTryReadOBJ does, exactly */
    TarnWarningFunction warning; /* null: warnings go to standard error */
    void* warninguser;           /* handed to warning */
    int threads; /* the threads to read a large file on: a thread count, see above */
    /* Null: no reports. Else called on the calling thread, in the middle
     * of the read, with the bytes of the OBJ file read so far and the
     * file's size, each time another 4 MiB have been read, and once more
     * with total, total when the read succeeds (not when it fails). A read
     * on one thread reports one sweep over the file (a strict one that must
     * fill the file again in a second pass reports nothing of that pass
     * before the end). A read on several threads (in either mode) takes
     * two passes, total being twice the file's size, and reports once
     * between them instead of every 4 MiB. Material libraries are not
     * counted. */
    TarnProgressFunction progress;
    void* progressuser; /* handed to progress */
    /* Null, or receives the line of the OBJ file that a failure is at when
     * its message names no line (a strict read's unknown token); 0 for every
     * other outcome. */
    unsigned long* failureline;
    /* Read by tarnReadOBJFromMemory only: where the model's material
     * libraries come from; null: from nowhere, each is missing. A read of
     * files reads the files. */
    TarnLibraryFunction library;
    void* libraryuser; /* handed to library */
} TarnReadOptions;

/* The default options: the real-file mode, warnings on standard error,
 * threads what TARN_THREADS_DEFAULT stands for now (TARN_THREADS, else 0).
 * Makes no assertions. */
TarnReadOptions tarnDefaultReadOptions(void);

/* Reads an OBJ file, and the material libraries it names, into a new model
 * (release it with tarnFreeModel), as options asks; null options are the
 * defaults. Never ends the process and prints nothing on standard output:
 * on failure it releases everything, writes the message (without newline,
 * cut to errorsize) into error when error is not null, and returns null.
 *
 * Strict: the result, the messages and the failures are tarnTryReadOBJ's.
 *
 * Real-file mode (the default), for the files exporters write: skips what
 * a model can't hold, reads every library every mtllib line names (one that
 * can't be opened is skipped), materials and smoothing groups per triangle,
 * "o" as "g", vertex colours and every field of TarnMaterial.
 * Each kind of skipped thing is one warning, with its count and first
 * line, handed to options->warning at the end of the read (also when it
 * fails). A bad index, a bad number, a line too long or a file that can't
 * be read is still a failure, with the file and line ("model.obj:23: face
 * names position 12, the file has 8"); of several, the one earliest in the
 * file. A NUL byte, or lines none of which reads as OBJ, fail the read too,
 * so that other kinds of file never read as empty models. A model file or a
 * library written to while it is read fails as "model.obj: the file changed
 * while it was read", without the warnings. Asserts that path is not
 * null. */
TarnModel* tarnReadOBJWithOptions(const char* path, const TarnReadOptions* options, char* error,
                                  size_t errorsize);

/* Reads a model from the size bytes at data, as tarnReadOBJWithOptions
 * reads a file named name that holds them, in either mode and on as many
 * threads: with its results, warnings and failures, each message naming
 * name. The model's path is a copy of name. Its material libraries are
 * what options->library gives (see TarnLibraryFunction); one it has not
 * is missing, as a file that is not there (strict: the read fails,
 * "tarnReadMTL() failed: can't open material file "models/car.mtl"."; real-file mode:
 * a warning "can't open the material library ... (No such file or
 * directory)"). Reads nothing else: no file, and no byte beyond size;
 * data may not change while it is read. The caller keeps data. Asserts
 * that name is not null, and data unless size is 0. */
TarnModel* tarnReadOBJFromMemory(const char* data, size_t size, const char* name,
                                 const TarnReadOptions* options, char* error, size_t errorsize);

/* The file a texture map names, as a path to open: the map's file, with
 * backslashes taken as slashes, as written when it begins with "/", else
 * relative to the directory of the material's library (which is relative
 * to the model's path). When no file stands at
 * that path but one of the map's bare file name (its last component, after
 * any drive letter) stands in the library's directory, that one: the maps
 * of "/home/x/wood.png" or "C:\models\wood.jpg" are found beside a
 * downloaded model's library. Returns a new string (release with free()),
 * or null when the map has no file or memory runs out. Asserts that model,
 * material and map are not null. */
char* tarnTextureMapPath(const TarnModel* model, const TarnMaterial* material,
                         const TarnTextureMap* map);

/* Releases the model and everything it owns. Asserts that model is not null. */
void tarnFreeModel(TarnModel* model);

/* The material that drawing and writing give triangle (a 0-based index
 * into triangles) of group: its entry of trianglematerials when the model
 * has them, the entry names a material and the group's first triangle has
 * the group's material; otherwise the group's material. Asserts that model
 * and group are not null. */
unsigned int tarnTriangleMaterial(const TarnModel* model, const TarnGroup* group,
                                  unsigned int triangle);

/* Writes the material of every triangle, as tarnTriangleMaterial gives it
 * in its group, into materials (trianglecount entries): a triangle in
 * several groups takes the material of the oldest (the last in the list),
 * one in none its entry of trianglematerials when that names a material,
 * else 0. Takes time linear in the triangles and groups. Asserts that model
 * is not null, and materials unless the model has no triangles. */
void tarnTriangleMaterials(const TarnModel* model, unsigned int* materials);

/* ---- Building blocks of the strict reading ---------------------------- */

/* What tarnReadOBJ is made of, for a caller that reads its own stream or
 * builds a model by hand. */

/* The counting pass of tarnReadOBJ over a stream that stands at its start:
 * counts positions, normals, texture coordinates and triangles, creates the
 * groups and sizes their triangleidx, and reads every material library
 * named. Ends the process as tarnReadOBJ does. Makes no assertions. */
void tarnFirstPass(TarnModel* model, FILE* stream);

/* The filling pass of tarnReadOBJ over the same stream, rewound, after the
 * arrays were allocated at the counted sizes. It never stores past those
 * sizes, nor past the room that tarnFirstPass gave each group: a stream that
 * holds other lines than the counted one ends the process with "tarnReadOBJ()
 * failed: "path" changed while it was read.". Ends the process as
 * tarnReadOBJ does. Makes no assertions. */
void tarnFillPass(TarnModel* model, FILE* stream);

/* Returns the first group, from the head, whose name equals name byte for
 * byte, or null. Asserts that model is not null. */
TarnGroup* tarnLookupGroup(TarnModel* model, const char* name);

/* Returns the group named name, creating it at the head of the list (with
 * no triangles and material 0) when there is none; null when memory runs
 * out. Asserts, as tarnLookupGroup does, that model is not null. */
TarnGroup* tarnGetOrAddGroup(TarnModel* model, const char* name);

/* Returns the index of the first material named name. When none is, or the
 * model has no materials, prints "tarnFindMaterial():  can't find material
 * "name"." on standard output and returns 0. Makes no assertions. */
unsigned int tarnFindMaterial(TarnModel* model, const char* name);

/* Reads the material library name, looked up in the directory of the
 * model's path, into a new material table that replaces (and releases) the
 * model's earlier one. Entry 0 is the built-in "default"; the library's
 * materials follow in file order. Reads only a regular file, as
 * tarnReadOBJ does. Ends the process with status 1 ("tarnReadMTL()
 * failed: ..." on standard error) when the library can't be opened or read,
 * holds more materials than a table can, memory runs out, or the file is
 * written to while it is read ("... "file" changed while it was read.").
 * Makes no assertions. */
void tarnReadMTL(TarnModel* model, const char* name);

/* Returns a new string, owned by the caller: path cut after its last "/",
 * or the empty string when it has none; null when memory runs out. Makes
 * no assertions. */
char* tarnDirPrefix(const char* path);

/* ---- Processing -------------------------------------------------------- */

/* Writes the size of the model's bounding box (tarnBounds) along x, y and
 * z (largest coordinate minus smallest) into dimensions; all 0 without vertices.
 * Asserts that model, model->vertices and dimensions are not null. */
void tarnExtents(TarnModel* model, float* dimensions);

/* Writes the corners of the model's bounding box: the smallest coordinate
 * of its positions along x, y and z into smallest, the largest into
 * largest; all 0 without vertices. A coordinate that is not a number is
 * passed over, unless it stands in position 1, which starts the box.
 * Asserts that model, model->vertices, smallest and largest are not null. */
void tarnBounds(const TarnModel* model, float* smallest, float* largest);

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

/* How the processing entry points with options (...WithOptions) report.
 * Each hands every kind of trouble once, as a line without newline, to
 * options->warning (on standard error, with a newline, when that is null),
 * on the caller's thread, and prints nothing else. Start from
 * tarnDefaultProcessOptions(): fields may be added at the end. */
typedef struct TarnProcessOptions {
    TarnWarningFunction warning; /* null: warnings go to standard error */
    void* warninguser;           /* handed to warning */
} TarnProcessOptions;

/* The default processing options: warnings on standard error. Makes no
 * assertions. */
TarnProcessOptions tarnDefaultProcessOptions(void);

/* Computes one unit normal per triangle, entry t + 1 for triangle t, into a
 * new facetnorms of trianglecount + 1 entries that replaces (and releases)
 * the earlier one, and sets every triangle's facetnormidx. A triangle whose
 * corners are collinear gets the normal (0, 0, 0). Counter-clockwise corners
 * give a normal towards the viewer.
 * When memory runs out it prints "tarnFaceNormals() failed: out of memory; the model is
 * unchanged." on standard error and changes nothing.
 * Asserts that model and model->vertices are not null. */
void tarnFaceNormals(TarnModel* model);

/* Computes facet normals as tarnFaceNormals does, with the options (null:
 * the defaults); memory running out is the warning "tarnFaceNormals()
 * failed: out of memory; the model is unchanged". Returns 1 when the
 * normals were made, 0 when memory ran out (the model is then unchanged).
 * Asserts that model and model->vertices are not null. */
int tarnFaceNormalsWithOptions(TarnModel* model, const TarnProcessOptions* options);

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

/* Computes vertex normals as tarnVertexNormals does, with the options (null:
 * the defaults), but reports each kind of trouble once, as a line without
 * newline handed to options->warning (on standard error, with a newline,
 * when that is null): the positions no triangle uses as one warning with
 * their count, "tarnVertexNormals(): 1835 vertices w/o a triangle" ("1
 * vertex"), after the normals are made; memory running out as
 * "tarnVertexNormals() failed: out of memory; the model is unchanged".
 * Returns 1 when the normals were made, 0 when memory ran out (the model
 * is then unchanged). Called on the caller's thread; prints nothing else.
 * Asserts that model and model->facetnorms are not null. */
int tarnVertexNormalsWithOptions(TarnModel* model, float angle, const TarnProcessOptions* options);

/* Generates one texture coordinate pair per position by projecting it onto
 * the x-z plane: u = (x s + 1) / 2 and v = (z s + 1) / 2 with s = 2 over the
 * largest extent (1 when that is 0), so that a model centred on the origin
 * gets values from 0 to 1. Replaces (and releases) texcoords with
 * vertexcount + 1 pairs and sets every triangle's texcoordidx to its
 * vertexidx, and the texture coordinate of every corner of a polyline or
 * points to its position (elementtexcoords a copy of elementvertices).
 * When memory runs out it prints "tarnPlanarTexCoords() failed: out of memory; the model is
 * unchanged." on standard error and changes nothing.
 * Asserts that model and then model->vertices are not null. */
void tarnPlanarTexCoords(TarnModel* model);

/* tarnPlanarTexCoords with the options (null: the defaults); memory running
 * out is the warning "tarnPlanarTexCoords() failed: out of memory; the
 * model is unchanged" and returns 0 (the model is then unchanged), else 1.
 * Asserts that model and then model->vertices are not null. */
int tarnPlanarTexCoordsWithOptions(TarnModel* model, const TarnProcessOptions* options);

/* Generates one sphere-map texture coordinate pair per vertex normal: u is
 * the angle of the normal's y-z part around the x axis from -y (0) to +y
 * (1), v its angle to +x, from 0 to 1; normals on the x axis get (0, 0).
 * Replaces (and releases) texcoords with normalcount + 1 pairs and sets
 * every triangle's texcoordidx to its normalidx; polylines and points,
 * which have no normals, lose theirs (elementtexcoords is released and
 * null). Recompute after changing the normals.
 * When memory runs out it prints "tarnSphereTexCoords() failed: out of memory; the model is
 * unchanged." on standard error and changes nothing.
 * Asserts that model and model->normals are not null. */
void tarnSphereTexCoords(TarnModel* model);

/* tarnSphereTexCoords with the options (null: the defaults); memory running
 * out is the warning "tarnSphereTexCoords() failed: out of memory; the
 * model is unchanged" and returns 0 (the model is then unchanged), else 1.
 * Asserts that model and model->normals are not null. */
int tarnSphereTexCoordsWithOptions(TarnModel* model, const TarnProcessOptions* options);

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

/* tarnMergeVectors with the options (null: the defaults); memory running
 * out is the warning "tarnMergeVectors() failed: out of memory; the
 * vectors are unchanged" and returns null. Makes no assertions. */
float* tarnMergeVectorsWithOptions(float* points, unsigned int* pointcount, float epsilon,
                                   const TarnProcessOptions* options);

/* Welds the model's positions as tarnMergeVectors does, replacing (and
 * releasing) vertices with an array of exactly the kept positions (entry 0
 * cleared) and renumbering every triangle's vertexidx and every entry of
 * elementvertices (one beyond vertexcount is left as it is); colors, when the
 * model has them, follow their positions (each kept position keeps its own
 * colour, that of the first position merged into it) in an array of
 * exactly the kept positions; normals, texture coordinates, facet normals
 * and triangles are otherwise untouched.
 * When memory runs out it prints "tarnMergeVertices() failed: out of memory; the model is
 * unchanged." on standard error and changes nothing.
 * Makes no assertions. */
void tarnMergeVertices(TarnModel* model, float epsilon);

/* tarnMergeVertices with the options (null: the defaults); memory running
 * out is the warning "tarnMergeVertices() failed: out of memory; the model
 * is unchanged" and returns 0 (the model is then unchanged), else 1.
 * Makes no assertions. */
int tarnMergeVerticesWithOptions(TarnModel* model, float epsilon,
                                 const TarnProcessOptions* options);

/* ---- Drawing (link tarn::gl) ------------------------------------------- */

/* Draws the model with OpenGL immediate mode, group by group (newest
 * first), using the data that mode asks for: one GL_TRIANGLES primitive per
 * group, or under MODEL_WIRE one GL_LINE_LOOP per triangle. MODEL_VERTEXCOLOR
 * sends each corner's colour (glColor3fv, before its normal) from colors,
 * with GL_COLOR_MATERIAL enabled, so that the corners' colours win over a
 * colour or material's ambient and diffuse colour set before. A bit the model
 * cannot serve is dropped with a "tarnDraw() warning: ..." line on standard
 * output, on every call; MODEL_SMOOTH wins over MODEL_FLAT and
 * MODEL_MATERIAL over MODEL_COLOR (the rule of tarnServableMode). Leaves
 * GL_COLOR_MATERIAL enabled under MODEL_COLOR or MODEL_VERTEXCOLOR, else
 * disabled under MODEL_MATERIAL. The colour or material is set from the group's material
 * before its triangles, and again before each triangle whose material
 * differs from the one in force (so a model whose triangles all carry their
 * group's material, as tarnReadOBJ reads it, gets one setting per group).
 * A group whose first triangle's material is not the group's, as in a model
 * built by hand, is drawn in the group's material for all its triangles, as
 * tarnWriteOBJ writes it. Polylines and points follow the triangles, in
 * every mode: each polyline one GL_LINE_STRIP, each "p" line one GL_POINTS,
 * with lighting and GL_TEXTURE_2D disabled and enabled again after them
 * where glIsEnabled said so (in a display list: when it was compiled), in
 * the diffuse colour of each one's material when the model has materials,
 * which stays the current colour (records or positions beyond the arrays
 * are left out). Needs a current context, outside glBegin/glEnd. Trusts the
 * indices to be as the reader leaves them (it checks none). Asserts that
 * model and model->vertices are not null. */
void tarnDraw(TarnModel* model, unsigned int mode);

/* Compiles what tarnDraw(model, mode) issues into a new display list and
 * returns its name; the list belongs to the caller. The warnings are
 * printed once, while compiling; replaying the list prints nothing. When
 * glGenLists gives no name, returns 0 and issues and prints nothing more.
 * Asserts, as tarnDraw does, that model and model->vertices are not null
 * (once glGenLists has given a name). */
unsigned int tarnMakeList(TarnModel* model, unsigned int mode);

/* ---- Writing ----------------------------------------------------------- */

/* What the writers put in a file, how they name the files beside it and
 * how they replace a file: docs/writing.md. */

/* Writes the model as an OBJ file at objpath, with the data that mode asks
 * for: MODEL_SMOOTH the vertex normals, MODEL_FLAT (without MODEL_SMOOTH)
 * the facet normals as the file's normals, MODEL_TEXTURE the texture
 * coordinates, MODEL_MATERIAL an "mtllib" line, "usemtl" lines and, when
 * the model names a library, that library beside the file as tarnWriteMTL
 * writes it. MODEL_COLOR writes nothing; other bits are ignored. What the
 * file holds, how the library is named and how both files are replaced
 * (safely, through a temporary file): docs/writing.md.
 * Asserts that model is not null; the model must be consistent, as
 * tarnReadOBJ builds it, and is not changed.
 * A bit the model can't serve, or that conflicts with another, is dropped
 * with a "tarnWriteOBJ() warning: ..." line on standard output, by the rule
 * of tarnServableMode. Beside an objpath that is a device or a pipe no
 * library is written and the file has no "mtllib" line, with the warning
 * "tarnWriteOBJ() warning: material library not written beside an output
 * that is not a regular file.".
 * Ends the process with status 1 when a file can't be opened
 * ("tarnWriteOBJ() failed: can't open file "objpath" to write.", or
 * tarnWriteMTL's line; for a refused link "tarnWriteOBJ() failed: can't
 * open file "objpath" to write: it is a symbolic link in a directory that
 * others may write." or "tarnWriteMTL() failed: can't open file "name": it
 * is a symbolic link in a directory that others may write.") or written,
 * memory ran out or a file can't be put in place ("tarnWriteOBJ() failed:
 * can't write file "objpath": reason."), on standard error, leaving no
 * temporary file behind and the older files untouched, except a file
 * written in place and, when only the last step fails, the library, which
 * is then new beside the old model. */
void tarnWriteOBJ(TarnModel* model, const char* objpath, unsigned int mode);

/* How tarnWriteOBJWithOptions writes. Start from tarnDefaultWriteOptions():
 * fields may be added at the end. With shortestfloats and exact set, a model
 * from tarnReadOBJWithOptions's real-file mode, written with every bit it
 * can serve and read back in that mode, is the same model bit for bit (but
 * for its path and the names of its libraries). */
typedef struct TarnWriteOptions {
    int shortestfloats; /* nonzero: every number as the shortest text that reads back as the
                           same float; 0: printf's "%f", as tarnWriteOBJ writes */
    int exact;          /* nonzero: triangles in their order, with a "g" line where the group
                           changes (group lines first when only they keep the groups' order),
                           each corner with the indices it has, and of a material only the
                           lines its library gave or that differ from the start values;
                           0: group by group, as tarnWriteOBJ writes */
    TarnWarningFunction warning; /* null: warnings go to standard error */
    void* warninguser;           /* handed to warning */
    const char* comments;        /* null, or lines written after the header, each as a comment
                                    (a line without its "#" gets one; a carriage return ends a
                                    line, as the readers take it) */
} TarnWriteOptions;

/* The default writing options: the file tarnWriteOBJ writes, warnings on
 * standard error. Makes no assertions. */
TarnWriteOptions tarnDefaultWriteOptions(void);

/* Writes like tarnWriteOBJ, with the options (null: the defaults), but
 * never ends the process and prints nothing on standard output: returns 1
 * on success; on failure returns 0, leaving the files as tarnWriteOBJ
 * leaves them when it fails, and writes the message (without newline, cut to
 * errorsize; "can't open "path" to write: reason", the reason "it is a
 * symbolic link in a directory that others may write" for a refused link,
 * or "can't write "path": reason") into error when error is not null. A
 * bit the model can't serve is dropped with a warning ("smooth normal
 * output requested with no normals defined"), and so is the library beside
 * a device or a pipe. Asserts that model is not null. */
int tarnWriteOBJWithOptions(TarnModel* model, const char* objpath, unsigned int mode,
                            const TarnWriteOptions* options, char* error, size_t errorsize);

/* Writes the model's material table as an MTL library named by the last
 * path component of libname in the directory of objpath (tarnDirPrefix),
 * so that reading it back gives the same table (what it holds:
 * docs/writing.md). The file is replaced as tarnWriteOBJ replaces objpath:
 * libname is the caller's, so a link there is followed, unless another
 * user planted it. Ends the process with status 1, leaving any older file
 * untouched (unless written in place), when the file can't be opened
 * ("tarnWriteMTL() failed: can't open file "name".") or written, or memory
 * ran out ("tarnWriteMTL() failed: can't write file "name": reason."), on
 * standard error. Makes no assertions. */
void tarnWriteMTL(TarnModel* model, const char* objpath, const char* libname);

/* ---- glTF -------------------------------------------------------------- */

/* How tarnWriteGLTF writes. Start from tarnDefaultGLTFOptions(): fields may
 * be added at the end. */
typedef struct TarnGLTFOptions {
    unsigned int mode;           /* MODEL_ bits to write (MODEL_FLAT or MODEL_SMOOTH normals,
                                    MODEL_TEXTURE, MODEL_MATERIAL), each dropped with a warning when
                                    the model can't serve it, by the rule of tarnServableMode;
                                    TARN_GLTF_HELD: what the model holds, without warnings */
    int embed;                   /* nonzero: a .gltf file holds its buffer and images as data: URIs;
                                    0: they stand beside it (a .glb always holds them) */
    int fileorder;               /* nonzero: vertices in order of first use and triangles in file
                                    order; 0: reordered for the vertex cache and vertex fetch */
    int doublesided;             /* nonzero (the default): materials are drawn from both sides, as
                                    tarnview draws a model */
    TarnWarningFunction warning; /* null: warnings go to standard error */
    void* warninguser;           /* handed to warning */
} TarnGLTFOptions;

/* TarnGLTFOptions.mode: the vertex normals when the model has them, else
 * its facet normals; texture coordinates and materials when it has them. */
#define TARN_GLTF_HELD 0xffffffffu

/* The default options: what the model holds, reordered for drawing,
 * double-sided, images beside a .gltf, warnings on standard error. Makes no
 * assertions. */
TarnGLTFOptions tarnDefaultGLTFOptions(void);

/* Writes the model as a glTF 2.0 asset at path: a binary .glb, with the
 * images inside, when path ends in ".glb" (in any case); otherwise a JSON
 * .gltf with its buffer and images in files beside it, named after path so
 * that a name read from a file never chooses which other file is replaced,
 * or inside it as data: URIs under options->embed. Null options are the
 * defaults. Every group with triangles, polylines or points becomes a
 * node whose mesh has primitives for each material, the materials
 * pbrMetallicRoughness materials, the texture maps' images PNG or JPEG;
 * the rules, and how the files are named and replaced: docs/writing.md.
 *
 * What glTF can't hold is a warning, handed to options->warning: each
 * field a used material gives that has no counterpart (Ka excepted), one
 * warning per kind ('map_Ks (specular colour map): glTF has no
 * counterpart; left out of 3 materials, the first "steel"'), a number that
 * is not finite (written as 0), and an image that can't be read (its maps
 * left out).
 *
 * Never ends the process and prints nothing on standard output: returns 1
 * on success; on failure returns 0, leaving the older files as they were
 * (unless one was written in place), and writes the message (without
 * newline, cut to errorsize; "can't open "path" to write: reason", "can't
 * write "path": reason", "triangle 4 names position 9, the model has 8")
 * into error when error is not null. Asserts that model and path are not
 * null; the model is not changed. */
int tarnWriteGLTF(const TarnModel* model, const char* path, const TarnGLTFOptions* options,
                  char* error, size_t errorsize);

/* ---- Writing in groups ------------------------------------------------- */

/* A program that writes many files (a batch converting a dataset) waits on
 * the disk once for each file that tarnWriteOBJ replaces, as it syncs the
 * file before putting it in place. A write group lets it wait once for
 * many: the conversions given the group (TarnConvertOptions.group) write
 * their files complete and unseen, and hand them to the group instead of
 * syncing them; tarnCommitWriteGroup then syncs them all at once, puts each
 * in place as tarnWriteOBJ would, and syncs each of their directories once.
 * Until then every target keeps its old file; a reader, a crash or a power
 * cut sees the old file or the complete new one, never a part, and a crash
 * leaves no temporary file behind but, at most, the one of a target that a
 * later write removes, as tarnWriteOBJ leaves it. A file written in place
 * (no new file can be made in its directory), a device or a pipe is
 * written at once, as without a group. Every file held keeps a file
 * descriptor open until the commit. A group is for one thread at a time. */
typedef struct TarnWriteGroup TarnWriteGroup;

/* A new, empty write group; null when memory ran out. */
TarnWriteGroup* tarnNewWriteGroup(void);

/* Called for each file the commit could not put in place: write is the
 * conversion that wrote it, counted from 0 in the order of the calls given
 * the group (since it was made or last committed), whether they wrote
 * anything or not; path is the file as the writer names it, and message
 * "can't write "path": reason". */
typedef void (*TarnWriteFailureFunction)(void* user, unsigned int write, const char* path,
                                         const char* message);

/* Syncs, places and forgets every file the group holds, in the order they
 * were written (a library before its model). A file that can't be synced
 * or placed is removed, its old file kept, and so are the files its
 * conversion wrote after it (a model never stands beside the library that
 * failed); the other files are placed all the same. Returns the number of
 * files that failed, each reported to failed when it is not null. The group
 * is empty afterwards, and its count of conversions starts again from 0.
 * Asserts that group is not null. */
unsigned int tarnCommitWriteGroup(TarnWriteGroup* group, TarnWriteFailureFunction failed,
                                  void* user);

/* Removes the files the group holds, uncommitted (every target keeps its
 * old file), and releases the group. Null is allowed. */
void tarnFreeWriteGroup(TarnWriteGroup* group);

/* ---- Converting -------------------------------------------------------- */

/* The steps of `tarn convert` and of the Python batch, for any program that
 * converts files the same way: operations applied in order to a model read
 * from input, the data to write chosen, and the model written to output as
 * OBJ (its library named after output, its texture maps pointed at their
 * images) or as glTF, with the images copied or linked beside it. Nothing
 * ends the process; failures come back as messages. */

/* An operation by its command-line option. */
typedef struct TarnOperationInfo {
    const char* name;  /* "--weld" */
    const char* value; /* the value's name ("EPS"), or null for a flag */
    const char* help;  /* one line for a command's help */
} TarnOperationInfo;

/* The operations, in the order of the tool's help; *count gets their
 * number. Asserts that count is not null. */
const TarnOperationInfo* tarnConvertOperations(unsigned int* count);

/* Checks an operation's value (null for a flag): 1 when name is an
 * operation and the value fits it, else 0 with the message in error, as a
 * command line shows it after the option ("expected a distance of 0 or
 * more, got 'x'", or "unknown operation" for a name that is none, or
 * null). Makes no assertions. */
int tarnCheckOperation(const char* name, const char* value, char* error, size_t errorsize);

/* Parses a --write list ("smooth,texture,material", of none, flat,
 * smooth, texture and material) into MODEL_ bits: 1, or 0 with the message
 * ("unknown data 'x': choose from none, flat, smooth, texture, material",
 * "choose flat or smooth normals, not both"). Asserts that list and mode
 * are not null. */
int tarnParseWriteList(const char* list, unsigned int* mode, char* error, size_t errorsize);

/* What a written OBJ library does with the images its maps name. */
enum {
    TARN_TEXTURES_RELATIVE, /* names each image where it is, from the output's folder */
    TARN_TEXTURES_COPY,     /* copies it to its place below imagesto (imagesfrom's tree) */
    TARN_TEXTURES_LINK,     /* links it there */
    TARN_TEXTURES_ORIGINAL, /* names it by its absolute path */
    TARN_TEXTURES_NONE      /* keeps each map's file as the input's library wrote it */
};

/* Called before each step with its label ("weld 0.001", "writing out.obj")
 * and after it with null. */
typedef void (*TarnStepFunction)(void* user, const char* label);
/* Called before writing for each image to be copied or linked, with its
 * path and its target. */
typedef void (*TarnImageFunction)(void* user, const char* image, const char* target);

/* How tarnConvertModel converts. Start from tarnDefaultConvertOptions():
 * fields may be added at the end. */
typedef struct TarnConvertOptions {
    const char* const* operations; /* names and values by turns ({"--weld", "0.001",
                                      "--flip", NULL}), applied in order */
    unsigned int operationcount;   /* the number of operations (pairs) */
    const char* write;             /* a --write list; null: everything the model holds (the
                                      facet normals when they came after the vertex normals) */
    int strict;                    /* nonzero: OBJ written as tarnWriteOBJ writes, and a library
                                      only when the model names one; 0: every number shortest,
                                      the triangles in their order, and the input's leading
                                      comment lines kept */
    int embed;                     /* a .gltf output holds its buffer and images */
    int fileorder;                 /* glTF vertices and triangles in the file's order */
    int textures;                  /* a TARN_TEXTURES_ mode, for OBJ outputs */
    const char* imagesfrom;        /* the folder whose tree copied images keep; null: the input's */
    const char* imagesto;          /* where that tree goes; null: the output's folder */
    int replaceimages;             /* nonzero: an older file at an image's target is replaced
                                      (imagesto is the caller's own); 0: kept, with a warning */
    TarnWarningFunction warning;   /* each warning; null: standard error */
    TarnWarningFunction writerwarning; /* the OBJ writer's warnings; null: to warning */
    TarnStepFunction step;             /* null: none */
    TarnImageFunction image;           /* null: none */
    void* user;                        /* handed to the four functions */
    TarnWriteGroup* group; /* null: every file synced and placed as tarnWriteOBJ does; else the
                              files written are held by the group until tarnCommitWriteGroup
                              (copied and linked images are placed at once, as without it) */
} TarnConvertOptions;

/* The default converting options: no operations, everything the model
 * holds written, OBJ with the shortest numbers, images named where they are
 * (TARN_TEXTURES_RELATIVE) and kept where a copy would replace a file,
 * warnings on standard error. Makes no assertions. */
TarnConvertOptions tarnDefaultConvertOptions(void);

/* Converts the model read from input and writes it to output, as `tarn
 * convert` does: applies the operations, chooses the data to write, and
 * writes OBJ, or glTF 2.0 for an output ending in .glb or .gltf (in any
 * case). Returns 1 on success; on failure 0 with the message in error (cut
 * to errorsize): a bad operation or --write list, an operation the model
 * can't take ("--sphere-uv: the model has no normals; put --normals ANGLE
 * before it"), data --write asks for that the model lacks ("--write
 * smooth: the model has no normals; add --normals ANGLE"), the writer's
 * failure, or an image that can't be placed ("can't copy "a" to "b":
 * reason"). Safe on several threads for distinct models. Asserts that
 * model, input and output are not null. */
int tarnConvertModel(TarnModel* model, const char* input, const char* output,
                     const TarnConvertOptions* options, char* error, size_t errorsize);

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
 * a maximum value outside 1 to 65535, or is too large to hold. Reads only
 * regular files and standard input (a path such as /dev/stdin that leads to
 * it): anything else, a FIFO or a device, is refused at once ("path: not a
 * regular file") instead of waiting for a writer. Makes no assertions. */
unsigned char* tarnLoadPPM(const char* imagepath, int* width, int* height);

/* Reads a raw (P6) PPM image as tarnLoadPPM does, with its rules and its
 * messages, but keeps 16-bit samples and prints nothing. Returns width x
 * height x 3 samples, top row first, allocated with malloc: release with
 * free(). When the header's maximum value is at most 255 each sample is an
 * unsigned char, scaled to 0..255; above it each is a uint16_t in the
 * host's byte order, scaled to 0..65535. Sets *width, *height and
 * *maxvalue (the header's maximum value) only on success. On failure
 * writes tarnLoadPPM's line, without the newline and cut to errorsize, into
 * error when error is not null, and returns null; errno is not kept.
 * Asserts that imagepath, width, height and maxvalue are not null. */
void* tarnTryLoadPPM(const char* imagepath, int* width, int* height, int* maxvalue, char* error,
                     size_t errorsize);

#ifdef __cplusplus
}
#endif

#endif
