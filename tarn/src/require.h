// require.h: the public functions' documented preconditions, checked in
// every build type: the library is built with NDEBUG, where assert is gone.
// Header-only, as tarn_gl uses it too and links only tarn's exported names.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace tarn {

// Prints the failed condition as assert does and aborts.
[[noreturn]] inline void failedRequirement(const char* condition, const char* file,
                                           unsigned int line, const char* function)
{
    fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, function, condition);
    fflush(stderr);
    abort();
}

} // namespace tarn

#define TARN_REQUIRE(condition)                                                                    \
    ((condition) ? void(0)                                                                         \
                 : tarn::failedRequirement(#condition, __FILE__, __LINE__, __PRETTY_FUNCTION__))
