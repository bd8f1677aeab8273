// warnings.cpp: the warnings of one read, told once for each kind.
#include "warnings.h"

#include <cstdio>
#include <new>

namespace tarn {

// Gathers a read's warnings under keys and tells each key once, with its count and the place where
// it first came. kinds_ keeps the order of first arrival and index_ maps a key to its position
// there, so the two must change together. add and again count, absorb joins the kinds of another
// object to this one, and deliver sends the messages and empties both containers. missingMaterial
// feeds the strict dialect's unknown names into the same store.
void Warnings::add(const std::string& key, const char* file, unsigned long line, std::string text,
                   std::string plural)
{
    auto found = index_.find(key);
    if (found != index_.end()) {
        ++kinds_[found->second].count;
        return;
    }
    // In this order, so that running out of memory leaves no index to a
    // kind that is not there.
    kinds_.push_back(Kind{key, file, line, 1, std::move(text), part_, std::move(plural)});
    try {
        index_.emplace(key, kinds_.size() - 1);
    } catch (...) {
        kinds_.pop_back();
        throw;
    }
}

void Warnings::absorb(const Warnings& other, size_t* next, size_t until)
{
    // Stops at the first kind whose part is until or later, so other's kinds must stand in rising
    // order of part. *next stays on that kind, and a later call with a higher until resumes there
    // without counting any twice.
    for (; *next < other.kinds_.size() && other.kinds_[*next].part < until; ++*next) {
        const Kind& kind = other.kinds_[*next];
        auto found = index_.find(kind.key);
        if (found != index_.end()) {
            // Only the count grows, 2 here and 3 there making 5; the place and text already held
            // stay.
            kinds_[found->second].count += kind.count;
            continue;
        }
        kinds_.push_back(kind);
        try {
            index_.emplace(kind.key, kinds_.size() - 1);
        } catch (...) {
            kinds_.pop_back();
            throw;
        }
    }
}

bool Warnings::again(const std::string& key)
{
    auto found = index_.find(key);
    if (found == index_.end())
        return false;
    ++kinds_[found->second].count;
    return true;
}

void Warnings::deliver(const TarnReadOptions* options)
{
    for (const Kind& kind : kinds_) {
        std::string text = kind.count > 1 && !kind.plural.empty() ? kind.plural : kind.text;
        size_t at = text.find("{n}");
        if (at != std::string::npos)
            text.replace(at, 3, std::to_string(kind.count));
        // {n} is replaced once but {s} wherever it stands: "({n} use{s})" becomes "(1 use)" or "(3
        // uses)".
        for (size_t plural; (plural = text.find("{s}")) != std::string::npos;)
            text.replace(plural, 3, kind.count == 1 ? "" : "s");
        std::string message = kind.file + ":" + std::to_string(kind.line) + ": " + text;
        if (options && options->warning)
            options->warning(options->warninguser, message.c_str());
        else
            fprintf(stderr, "%s\n", message.c_str());
    }
    kinds_.clear();
    index_.clear();
}

thread_local Warnings* strictWarnings = nullptr;

void missingMaterial(const char* path, unsigned long line, const char* name, size_t size)
{
    if (!strictWarnings) {
        printf("tarnFindMaterial():  can't find material \"%.*s\".\n", int(size), name);
        return;
    }
    try {
        std::string text(name, size);
        strictWarnings->add("material " + text, path, line,
                            "no material is named \"" + text +
                                "\" ({n} use{s}): material 0 is used");
    } catch (const std::bad_alloc&) {
        // A warning that cannot be kept is dropped; the read goes on.
    }
}

} // namespace tarn
