// internal.h: what the library's sources share and do not export.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "read/chunks.h"
#include "scanner.h"
#include "tarn/tarn.h"

namespace tarn {

// A failure that ends a read: the message (no newline) and the stream that
// tarnReadOBJ prints it on before it ends the process. The message is on the
// heap, or in fallback (cut) when memory ran out. line is the OBJ file's
// line of a failure whose message names none, 0 for the others; fail()
// clears it.
struct Failure {
    char* message;
    bool toStdout;
    char fallback[160];
    unsigned long line;
    bool outOfMemory; // the failure is memory running out, where a reader tells so
};

void fail(Failure* failure, bool toStdout, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Prints the failure on its stream and ends the process with status 1.
[[noreturn]] void dieWith(Failure* failure);

// Copies the failure's message into error (cut to errorsize) and releases it.
void handOver(Failure* failure, char* error, size_t errorsize);

// tarnFirstPass, the allocation of the model's arrays at the counted sizes
// (with huge pages for arrays that many threads fill), and tarnFillPass,
// each without ending the process.
bool firstPass(TarnModel* model, const Input& in, Failure* failure);
bool allocateArrays(TarnModel* model, Failure* failure, bool hugePages = false);
bool fillPass(TarnModel* model, const Input& in, Failure* failure);

// tarnTryReadOBJ on threads threads (a thread count as tarn.h tells it);
// when line is not null, it receives the failure's line (see Failure).
TarnModel* tryReadOBJ(const char* path, int threads, char* error, size_t errorsize,
                      unsigned long* line = nullptr);

// The same of the size bytes at data, read as the file name would be.
TarnModel* tryReadOBJ(const char* name, const char* data, size_t size, int threads, char* error,
                      size_t errorsize, unsigned long* line);

class Warnings;

// tarnReadOBJWithOptions' real-file reading of the file at path, or of the
// memory named path; its warnings are gathered in warnings.
TarnModel* readRealOBJ(const char* path, const Input* memory, int threads, Warnings* warnings,
                       Failure* failure);

// Where the material libraries of the read on this thread come from: null
// for files; else the caller's function, when the model is read from memory.
struct LibrarySource {
    TarnLibraryFunction function;
    void* user;
};
extern thread_local const LibrarySource* librarySource;

// The bytes of the library at path (the directory of the model's name
// included) from librarySource; false when it has none.
bool libraryBytes(const char* path, const char** bytes, size_t* size);

// Whether path still names the file that opened describes (fstat when it
// was opened), with the same size, modification and change times: what
// every read checks once it is done, the file having been written to
// neither between nor during its passes. The change time catches a write
// whose modification time was set back; kernels that give timestamps in
// ticks of the clock may still miss a write within the tick of the last.
bool unchangedSince(const char* path, const struct stat& opened);

// For tests: every scanner reads blocks of at most bytes (0: what its
// buffer takes), and calls hook, when set, on its own thread before each
// read, with the descriptor and the offset it reads from.
using BlockHook = void (*)(void* user, int fd, uint64_t offset);
void setReadBlocks(size_t bytes, BlockHook hook, void* user);

// For tests: how many real-file reads ended on several threads, rather
// than being left to one.
unsigned long realReadsOnThreads();

// tarnReadMTL without ending the process.
bool readMaterialLibrary(TarnModel* model, const char* name, Failure* failure);

// Gives every field of the material its start value: no name, no library,
// no map.
void setMaterialStart(TarnMaterial* material);

// Gives every option of the map its start value, and no file or type.
void setMapStart(TarnTextureMap* map);

// Where the material holds the pointer to the map that field names.
TarnTextureMap** mapSlot(TarnMaterial* material, const TarnMapField& field);

// Whether the material has no map with a file.
bool hasNoMaps(const TarnMaterial* material);

// Both readers give a group its first triangle's material. A model built
// by hand that keeps triangle materials but leaves its first triangle's at
// another than its group's keeps the group's material for all of them, as
// before triangles had their own.
inline bool trianglesCarryMaterials(const TarnModel* model, const TarnGroup* group)
{
    return model->trianglematerials && group->trianglecount &&
           group->triangleidx[0] < model->trianglecount &&
           model->trianglematerials[group->triangleidx[0]] == group->material;
}

// The material triangle t of the group is drawn and written in; perTriangle
// is trianglesCarryMaterials for the group.
inline unsigned int materialOf(const TarnModel* model, const TarnGroup* group, unsigned int t,
                               bool perTriangle)
{
    return perTriangle && model->trianglematerials[t] < model->materialcount
               ? model->trianglematerials[t]
               : group->material;
}

// The smoothing group of triangle t.
inline unsigned int smoothingOf(const TarnModel* model, unsigned int t)
{
    return model->trianglesmoothing ? model->trianglesmoothing[t] : 0;
}

// Releases what one material owns, not the material itself.
void freeMaterialFields(TarnMaterial* material);

// Releases a material table of count entries.
void freeMaterials(TarnMaterial* materials, unsigned int count);

// A new group at the head of the model's list, without a lookup; null, with
// ownedName released, when memory runs out (or when ownedName is null).
TarnGroup* addGroup(TarnModel* model, char* ownedName);

// calloc that never returns null for a count of 0; null when memory runs
// out or count x size does not fit.
void* allocArray(size_t count, size_t size);

// The same without clearing, for an array whose every entry is written.
void* allocUncleared(size_t count, size_t size);

// The length of the header that the OBJ writer puts first, of any
// version, at the start of text; 0 when text begins otherwise.
size_t objHeaderLength(const char* text);

} // namespace tarn
