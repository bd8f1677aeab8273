// indices.h: the counts of a model's entries as a file adds them, and the
// indices its faces write resolved against them, as both dialects take them.
#pragma once

#include <climits>
#include <cstdint>

namespace tarn {

// Counts one more entry of a kind; false, the counter left as it was, when
// the model holds no more (the largest unsigned int stays free as a mark).
inline bool countEntry(unsigned int* counter)
{
    if (*counter == UINT_MAX - 1)
        return false;
    ++*counter;
    return true;
}

// Counts one more entry of a kind for a reading; when the model holds no
// more, the reading's dialect fails it, with tooMany(reading, what).
template <class Reading>
inline bool countUp(Reading* reading, unsigned int* counter, const char* what)
{
    return countEntry(counter) || tooMany(reading, what);
}

// An index as a face writes it, resolved: a positive one names that entry
// of the count the file is known to hold, a negative one counts back from
// the last of the readSoFar entries before the face. False for 0 and for
// any beyond those.
inline bool resolveIndex(int64_t written, unsigned int readSoFar, unsigned int count,
                         unsigned int* index)
{
    if (uint64_t(written) - 1 < count) {
        *index = unsigned(written);
        return true;
    }
    if (written >= 0 || written < -int64_t(readSoFar))
        return false;
    *index = unsigned(int64_t(readSoFar) + 1 + written);
    return true;
}

// The same against the entries read so far alone, which whatever follows
// in the file keeps.
inline bool resolveHeld(int64_t written, unsigned int readSoFar, unsigned int* index)
{
    return resolveIndex(written, readSoFar, readSoFar, index);
}

} // namespace tarn
