// tool.h: what the commands of the tarn tool share.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <tarn/tarn.h>

// Exit statuses: 1 for a file that can't be read or written or a model that
// can't take an operation, 2 for wrong use of the command line.
enum { EXIT_USAGE = 2 };

struct ModelFree {
    void operator()(TarnModel* model) const { tarnFreeModel(model); }
};
using ModelPtr = std::unique_ptr<TarnModel, ModelFree>;

// Reads an OBJ file, in the real-file mode or (strict) the strict dialect,
// with a status line while it reads. Prints each warning on standard error
// (one line per kind) and adds it to warnings when that is not null; prints
// the reader's message and returns null when the file can't be read.
// threads: the threads either reading takes, a thread count as tarn.h
// tells it.
ModelPtr readModel(const std::string& path, bool strict, int threads,
                   std::vector<std::string>* warnings);

// Adds --threads to a command.
void addThreadsOption(CLI::App* command, int& threads);

struct InfoOptions {
    std::string path;
    bool json = false;
    bool strict = false;
    int threads = TARN_THREADS_DEFAULT;
};
CLI::App* addInfoCommand(CLI::App& app, InfoOptions& options);
int runInfo(const InfoOptions& options, FILE* out);

struct ConvertOptions {
    std::string input, output;
    std::string write;
    bool quiet = false;
    bool strict = false;
    bool embed = false;     // a .gltf with its buffer and images inside
    bool fileOrder = false; // glTF vertices and triangles in file order
    int textures = TARN_TEXTURES_RELATIVE;
    int threads = TARN_THREADS_DEFAULT;
    CLI::App* command = nullptr;
};
CLI::App* addConvertCommand(CLI::App& app, ConvertOptions& options);
int runConvert(const ConvertOptions& options);
