// process.h: how the processing operations (normals, texture coordinates,
// welding) report. Each runs with options null for its entry point without
// options, which prints as it always has, and with options for its
// ...WithOptions twin.
#pragma once

#include <cstdio>

#include "tarn/tarn.h"

namespace tarn {

// The options a ...WithOptions entry point runs with: the caller's, or the
// defaults when it gave none; never null, which would print as the entry
// point without options does.
inline const TarnProcessOptions* optionsOrDefaults(const TarnProcessOptions* options)
{
    static const TarnProcessOptions defaults = tarnDefaultProcessOptions();
    return options ? options : &defaults;
}

// A processing operation's trouble: with options null, printed on standard
// error as the entry points without options print it, the message followed
// by a full stop; else handed to options->warning, or printed without the
// full stop when that is null.
inline void processTrouble(const TarnProcessOptions* options, const char* message)
{
    if (!options)
        fprintf(stderr, "%s.\n", message);
    else if (options->warning)
        options->warning(options->warninguser, message);
    else
        fprintf(stderr, "%s\n", message);
}

} // namespace tarn
