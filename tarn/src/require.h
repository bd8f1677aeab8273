// require.h: the public functions' documented preconditions, checked in
// every build type: the library is built with NDEBUG, where assert is gone.
#pragma once

namespace tarn {

// Prints the failed condition as assert does and aborts.
[[noreturn]] void failedRequirement(const char* condition, const char* file, unsigned int line,
                                    const char* function);

} // namespace tarn

#define TARN_REQUIRE(condition)                                                                    \
    ((condition) ? void(0)                                                                         \
                 : tarn::failedRequirement(#condition, __FILE__, __LINE__, __PRETTY_FUNCTION__))
