// warnings.h: the warnings of one read, told once for each kind, and merged
// from the chunks of a read on several threads in file order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "tarn/tarn.h"

namespace tarn {

// Warnings of one read, gathered by kind: each kind is told once, with how
// often it came and where it came first.
class Warnings {
  public:
    // text holds "{n}" where the count goes; plural, when given, is told
    // in its place for a kind that came more than once.
    void add(const std::string& key, const char* file, unsigned long line, std::string text,
             std::string plural = std::string());
    // Counts one more of a kind already told; false when it is new.
    bool again(const std::string& key);
    void deliver(const TarnReadOptions* options);

    // Kinds that come from now on came in the given part of a read.
    void tag(size_t part) { part_ = part; }
    // Takes over the kinds of other from the one at *next on, as long as
    // they came in parts below until, as if they had come here in order.
    void absorb(const Warnings& other, size_t* next, size_t until = SIZE_MAX);

  private:
    struct Kind {
        std::string key;
        std::string file;
        unsigned long line;
        unsigned long count;
        std::string text;
        size_t part;
        std::string plural;
    };
    std::vector<Kind> kinds_;
    std::unordered_map<std::string, size_t> index_;
    size_t part_ = 0;
};

// Where the strict reading's missing-material lines go while
// tarnReadOBJWithOptions reads: into its warnings, not on standard output.
extern thread_local Warnings* strictWarnings;

// A usemtl name that no material has, in the strict reading: the line on
// standard output, or one of strictWarnings.
void missingMaterial(const char* path, unsigned long line, const char* name, size_t size);

} // namespace tarn
