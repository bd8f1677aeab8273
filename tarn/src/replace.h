// replace.h: writing a file in the place of another, so that a reader of
// the name sees the old file or the complete new one, never a part.
//
// A regular file (or a name not yet taken) is written to a temporary file
// in its directory: where the system allows, one that has no name until it
// is complete (O_TMPFILE), else a hidden named one. The temporary file is
// synced and then renamed over the target, taking over the old file's
// permission bits and, where the process may give it away, its owner; a new
// file gets 0666 less the process's umask from the kernel. Devices and
// pipes are written directly. When the directory refuses a new entry, or
// is sticky and the file another user's, but the file itself is writable,
// the file is written in place.
//
// A symbolic link at a path the caller gave goes on naming the file it
// names, which is the one replaced, as the kernel follows it; a link that
// another user planted in a sticky directory that all may write is
// refused. At a path the caller never gave (a file written beside another)
// the link itself is replaced, and refused where others may write the
// directory.
//
// A temporary file's hidden name is ".tarn-" and six letters, first those
// that follow from the target's name; it is locked while it is written, so
// that the next write of the same target removes one that a killed write
// left, and never one that a live write holds.
//
// Nothing here changes process-wide state, so distinct files may be
// replaced from different threads at once.
//
// A group defers the sync of the files made complete while it is the
// thread's (a ReplaceGroupScope): they are held, unsynced and unseen,
// until replaceGroupCommit syncs them all at once, puts each in place and
// syncs each directory once, which spares a program that writes many files
// a wait on the disk for every one.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace tarn {

struct ReplaceGroup;

enum ReplaceWay {
    REPLACE_ANONYMOUS, // a temporary file without a name, linked in when complete
    REPLACE_NAMED,     // a hidden temporary file beside the target
    REPLACE_IN_PLACE,  // the regular file itself, truncated
    REPLACE_DIRECT,    // a device or pipe, written as it is
};

// Whose path replaceBegin opens.
enum ReplaceName {
    REPLACE_GIVEN,  // the caller's own: links are followed
    REPLACE_BESIDE, // one made beside another file: a link is replaced itself
};

struct Replacement {
    char* target; // the file written or replaced
    char* temp;   // the temporary file's hidden name, made up front; or null
    int fd;
    ReplaceWay way;
    bool takeover; // whether the new file takes over the old one's owner and bits
    mode_t oldmode;
    uid_t olduid;
    gid_t oldgid;
    ReplaceGroup* group; // the group that syncs and places it, or null
    off_t written;       // bytes written, and of them those sent on to the disk
    off_t sent;
};

// What replaceBegin returns for a symbolic link that another user may have
// planted; never an errno.
const int REPLACE_REFUSED = -1;

// Ways replaceBegin may take; a test narrows them to reach the fallbacks.
const unsigned REPLACE_ALLOW_ANONYMOUS = 1u;
const unsigned REPLACE_ALLOW_ALL = REPLACE_ALLOW_ANONYMOUS;

// Opens path for writing. Returns 0, REPLACE_REFUSED, or the errno of the
// failure: what fopen(path, "w") would fail with, or ENOMEM.
int replaceBegin(Replacement* r, const char* path, unsigned allowed = REPLACE_ALLOW_ALL,
                 ReplaceName name = REPLACE_GIVEN);

// Writes all size bytes. Returns 0 or the errno of the failure.
int replaceWrite(Replacement* r, const char* data, size_t size);

// Syncs what was written to the disk. Returns 0 or the errno of the
// failure. The temporary file stays invisible until replaceCommit.
int replaceFinish(Replacement* r);

// Puts the finished file in the place of the target and releases the
// replacement. Returns 0, or the errno of the failure after replaceAbandon.
// A file of a group is handed to the group instead (shown: its name in a
// message), and put in place by replaceGroupCommit.
int replaceCommit(Replacement* r, const char* shown = nullptr);

// Closes and removes what the replacement made and releases it; the target
// keeps what it holds (which a file written in place has already lost).
void replaceAbandon(Replacement* r);

// Makes group the one that the files begun on this thread join, for the
// scope's life; each scope that opens it counts as one more write of the
// group, and a scope of the group that is already the thread's changes
// nothing.
class ReplaceGroupScope {
  public:
    explicit ReplaceGroupScope(ReplaceGroup* group);
    ~ReplaceGroupScope();
    ReplaceGroupScope(const ReplaceGroupScope&) = delete;
    ReplaceGroupScope& operator=(const ReplaceGroupScope&) = delete;

  private:
    ReplaceGroup* kept;
    bool opened;
};

// Called by replaceGroupCommit for each file it could not put in place:
// the write that held it (counted from 0, in the order the scopes opened),
// its name and the message ("can't write "name": reason").
typedef void (*ReplaceFailure)(void* user, unsigned write, const char* name, const char* message);

// A new, empty group; null when memory ran out.
ReplaceGroup* replaceGroupNew();

// Syncs every file the group holds, then puts each in place in the order
// they came, then syncs each of their directories once. A file that can't
// be synced or placed is removed, and so are the later files of its write
// (a model is never placed beside a library that failed); the others go
// on. Returns how many files failed, reporting each to failed (if not
// null). The group is empty afterwards and may be used again.
unsigned replaceGroupCommit(ReplaceGroup* group, ReplaceFailure failed, void* user);

// Removes whatever the group still holds and releases it.
void replaceGroupFree(ReplaceGroup* group);

} // namespace tarn
