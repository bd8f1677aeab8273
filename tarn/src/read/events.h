// events.h: the lines of a chunk whose effect lasts, and the triangles
// between them, as the reading thread plays them for either dialect.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tarn/tarn.h"

namespace tarn {

// A line whose effect lasts past itself: a group ('g', and in real files
// 'o' too), a material ('u'), a library ('m') or, in real files, a
// smoothing group ('s'). Counting a chunk records each; the reading thread
// plays them in file order.
struct ChunkEvent {
    char kind;
    std::string text;       // the name or the library line's text; 's': none
    unsigned long line;     // in its chunk, from 1
    unsigned int smoothing; // 's': the group it turns on
};

// The triangles between two events, where they go in their group (of type
// Group, the dialect's) and the state they are read in.
template <class Group> struct ChunkSegmentOf {
    unsigned int triangles;
    Group* group;
    unsigned int start; // in the group's triangleidx
    unsigned int material, smoothing;
};

// Plays the chunks' segments and the events between them in file order, as
// one thread reading meets them. For chunk c: play.segment(chunk, i) for
// each of its segments, play.event(chunk, c, i) after each but the last,
// then play.chunkEnd(chunk). An event or chunk end false stops the play,
// which then gives false.
template <class C, class Play>
__attribute__((always_inline)) inline bool playInFileOrder(std::vector<C>& chunks, Play& play)
{
    for (size_t c = 0; c < chunks.size(); ++c) {
        C& chunk = chunks[c];
        for (size_t i = 0;; ++i) {
            play.segment(chunk, i);
            if (i == chunk.events.size())
                break;
            if (!play.event(chunk, c, i))
                return false;
        }
        if (!play.chunkEnd(chunk))
            return false;
    }
    return true;
}

} // namespace tarn
