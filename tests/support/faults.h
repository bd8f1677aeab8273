// faults.h: failing allocations and failing reads, for the tests of what the
// library does when memory runs out or a read fails.
//
// Linking faults.cpp replaces malloc, calloc, realloc, free, aligned_alloc,
// posix_memalign and fread for the whole program (operator new and the C
// library's own allocations included); they pass every call on to the C
// library, or to the sanitizer runtime when there is one, until told to fail.
#pragma once

#include <cstddef>
#include <functional>

namespace faults {

// Makes allocation number n (counted from 0 at this call) fail, once, and
// every other succeed; -1 makes none fail. Only the calling thread's
// allocations are counted and fail.
void failAllocation(long n);

// False where allocations can't be made to fail: under Valgrind, which puts
// its own allocator in place of the one here.
bool allocationsCanFail();

// Allocations asked for since the last failAllocation call.
long allocations();

// Blocks allocated and not yet released (a leak check for builds without
// a sanitizer).
long liveBlocks();

// Makes fread deliver bytes more bytes from now (over all streams) and then
// fail with EIO, setting the stream's error flag; -1 makes reads succeed.
void failReadAfter(long bytes);

// Bytes fread delivered since the last failReadAfter call.
long bytesRead();

// Makes fread call number n (counted from 0 at this call) fail with EIO,
// once, delivering nothing; -1 makes none fail.
void failReadCall(long n);

// Runs call with allocation n failing, then check with every allocation
// succeeding, for n = 0, 1, ..., until a call asks for no more than n
// allocations: each allocation that call makes fails once. call should
// allocate nothing of its own. Returns the number of calls.
long everyAllocationFailing(const std::function<void()>& call, const std::function<void()>& check);

// The same for reads: call runs with the reads failing after n bytes, for n
// = 0 to the number of bytes that the whole call reads, in steps of step
// (one call runs first without failing, to count them).
long everyReadFailing(const std::function<void()>& call, const std::function<void()>& check,
                      long step = 1);

// Runs call with fread call n failing, then check, for n = 0, 1, ..., until
// a call makes no more than n reads: each read that call makes fails once
// while the others succeed. Returns the number of calls.
long everyReadCallFailing(const std::function<void()>& call, const std::function<void()>& check);

} // namespace faults
