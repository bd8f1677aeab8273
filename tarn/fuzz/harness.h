// harness.h: what the fuzz targets share: a private scratch directory, the
// layout of an input, and the checks every model read must pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tarn/tarn.h"

namespace fuzz {

// An input holds a model file, optionally followed by the marker and the
// material library that the model may name as "m.mtl".
extern const char* const libraryMarker; // "\n-- m.mtl --\n"
extern const char* const libraryName;   // "m.mtl"

struct Input {
    std::string model;
    std::string library;
    bool hasLibrary;
};

Input splitInput(const uint8_t* data, size_t size);

// Empties the scratch directory and writes the input's model (as "m.obj")
// and library there; sets path to the model's path. False, writing nothing,
// when the model could name a file outside the scratch directory.
bool stageModel(const uint8_t* data, size_t size, std::string* path);

// The scratch directory: created once per process, emptied before every
// input, removed with everything in it when the process ends.
const std::string& scratchDir();
void clearScratch();
std::string writeScratch(const std::string& name, const std::string& text);

// True when text could name a file outside the scratch directory ("../").
bool escapesScratch(const std::string& text);

// Sends standard output (the library's warnings) to /dev/null.
void silenceStdout();

// Aborts, naming what broke, when modelFault finds a broken promise.
void checkModel(const TarnModel* model, bool read);

// Aborts with message when condition is false.
void require(bool condition, const char* message);

} // namespace fuzz
