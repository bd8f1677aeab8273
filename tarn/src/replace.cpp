// replace.cpp: writing a file in the place of another, through a temporary file.
#include "replace.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarn {

struct ReplaceGroup {
    struct Held {
        Replacement file;
        std::string name;
        unsigned write;
    };
    std::vector<Held> held;
    unsigned writes = 0;
};

namespace {

// The group that files begun on this thread join.
thread_local ReplaceGroup* joining = nullptr;

// Starts writing what r holds past what was sent already to the disk,
// without waiting; at the end (all), the rest however little.
void sendOn(Replacement* r, bool all)
{
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    // Bytes of a group's file that are sent on to the disk as they are
    // written, so that the disk writes them while the rest is made and the
    // group's sync finds little left to wait for.
    const off_t SENT_AT_ONCE = off_t(4) << 20;
    if (r->written - r->sent >= (all ? 1 : SENT_AT_ONCE)) {
        sync_file_range(r->fd, r->sent, r->written - r->sent, SYNC_FILE_RANGE_WRITE);
        r->sent = r->written;
    }
#else
    (void)r;
    (void)all;
#endif
}

// Files a group syncs at once at most; the disk's queue takes that many
// together in about the time of one.
const unsigned SYNCS_AT_ONCE = 16;

// Tries before giving up on finding a free temporary name.
const int NAME_TRIES = 100;

// Length of the directory part of path: up to and including its last "/".
size_t directoryLength(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash ? size_t(slash - path) + 1 : 0;
}

// A hidden name beside path, in a new block: its directory, ".tarn-" and
// six letters that fillName sets. Null when memory ran out.
char* hiddenName(const char* path)
{
    size_t dir = directoryLength(path);
    char* name = static_cast<char*>(malloc(dir + sizeof ".tarn-XXXXXX"));
    if (!name)
        return nullptr;
    memcpy(name, path, dir);
    memcpy(name + dir, ".tarn-XXXXXX", sizeof ".tarn-XXXXXX");
    return name;
}

// The system's randomness; emscripten's C library has getentropy only.
bool systemRandom(unsigned char* bytes, size_t size)
{
#ifdef __EMSCRIPTEN__
    return getentropy(bytes, size) == 0;
#else
    return getrandom(bytes, size, GRND_NONBLOCK) == ssize_t(size);
#endif
}

// Gives the hidden name six new random letters or digits.
void fillName(char* name)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<unsigned> counter{0};
    unsigned char random[6];
    if (!systemRandom(random, sizeof random)) {
        // Without the kernel's randomness the name only has to differ from
        // the others this process tries; O_EXCL settles the rest.
        uint64_t seed = uint64_t(getpid()) * 2654435761u ^ uint64_t(time(nullptr)) ^
                        counter.fetch_add(1) * 40503u;
        for (unsigned char& byte : random) {
            byte = (unsigned char)seed;
            seed = seed >> 8 | seed << 56;
        }
    }
    char* letter = name + strlen(name) - 6;
    for (int i = 0; i < 6; ++i)
        letter[i] = letters[random[i] % (sizeof letters - 1)];
}

// Gives the hidden name the six letters that follow from the last path
// component of target, the same for every write of one target, so that the
// next write finds what a killed one left.
void ownName(char* name, const char* target)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const char* slash = strrchr(target, '/');
    uint64_t hash = 14695981039346656037u; // FNV-1a
    for (const char* c = slash ? slash + 1 : target; *c; ++c)
        hash = (hash ^ (unsigned char)*c) * 1099511628211u;
    char* letter = name + strlen(name) - 6;
    for (int i = 0; i < 6; ++i, hash /= sizeof letters - 1)
        letter[i] = letters[hash % (sizeof letters - 1)];
}

// Calls use with the directory part of the hidden name (or ".") as a
// string, without allocating: the name is cut short meanwhile.
template <class Use> auto withDirectory(char* name, Use use)
{
    char* last = strrchr(name, '/');
    if (!last)
        return use(".");
    char kept = last[1];
    last[1] = '\0';
    auto result = use(name);
    last[1] = kept;
    return result;
}

// The name under which the process reaches the file that fd holds.
void procName(int fd, char (&name)[32])
{
    snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
}

// Locks the temporary file that fd holds under name (or will hold), for as
// long as it is open, so that no other write takes it for one that a
// killed process left. False when another write is about to remove the
// file, or has removed it. Where the file system has no locks the file
// goes unlocked, and no other write can lock it either.
bool holdName(int fd, const char* name)
{
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return errno != EWOULDBLOCK;
    if (!name)
        return true;
    struct stat held, named;
    return fstat(fd, &held) == 0 && lstat(name, &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// Removes the temporary file under name when a write that was killed left
// it: a regular file of this user's that no live write holds locked.
bool removeAbandoned(const char* name)
{
    int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat held, named;
    // Under the lock no write holds the file, and the name, checked after
    // it, still names the file that was locked.
    bool removed = fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == geteuid() &&
                   flock(fd, LOCK_EX | LOCK_NB) == 0 && lstat(name, &named) == 0 &&
                   held.st_dev == named.st_dev && held.st_ino == named.st_ino && unlink(name) == 0;
    close(fd);
    return removed;
}

// Gives the temporary file for target a name through make(name), which
// returns 0 or errno: the target's own name first, taken back from a write
// that was killed, else random ones while make fails with EEXIST.
template <class Make> int claimName(char* name, const char* target, Make make)
{
    bool retried = false;
    for (int i = 0; i < NAME_TRIES;) {
        if (i == 0)
            ownName(name, target);
        else
            fillName(name);
        int error = make(name);
        if (error != EEXIST)
            return error;
        if (i == 0 && !retried && removeAbandoned(name))
            retried = true;
        else
            ++i;
    }
    return EEXIST;
}

// Opens a temporary file without a name in the directory of the hidden
// name; -1 (errno set) where the system or the file system has none, or
// where it could not be linked in later.
int openAnonymous(char* name, mode_t mode)
{
#ifdef O_TMPFILE
    int fd = withDirectory(name, [mode](const char* dir) {
        return open(dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    });
    if (fd < 0)
        return -1;
    char proc[32];
    procName(fd, proc);
    if (access(proc, F_OK) != 0) {
        close(fd);
        errno = EOPNOTSUPP;
        return -1;
    }
    holdName(fd, nullptr);
    return fd;
#else
    (void)name;
    (void)mode;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

// Creates the hidden temporary file for target, locked; -1 (errno set)
// when it can't.
int openNamed(char* name, const char* target, mode_t mode)
{
    int fd = -1;
    int error = claimName(name, target, [&fd, mode](const char* candidate) {
        fd = open(candidate, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0)
            return errno;
        if (holdName(fd, candidate))
            return 0;
        // Another write is removing it as abandoned.
        close(fd);
        fd = -1;
        return EEXIST;
    });
    errno = error;
    return error ? -1 : fd;
}

// Gives the new file the permission bits and, where the process may give
// it away, the owner of the file it replaces. 0 or errno.
int takeOver(int fd, const Replacement* r)
{
    if (fchown(fd, r->olduid, r->oldgid) != 0) {
        if (errno != EPERM)
            return errno;
        // The group alone may still be given, to a group the process is in.
        if (fchown(fd, uid_t(-1), r->oldgid) != 0 && errno != EPERM)
            return errno;
    }
    return fchmod(fd, r->oldmode & 07777) == 0 ? 0 : errno;
}

// Opens the temporary file for r->target; old is the file it replaces, or
// null. A file that replaces another stays private until it takes the old
// one's place. 0 or errno.
int openTemporary(Replacement* r, const struct stat* old, unsigned allowed)
{
    if (!(r->temp = hiddenName(r->target)))
        return ENOMEM;
    r->takeover = old != nullptr;
    if (old) {
        r->oldmode = old->st_mode;
        r->olduid = old->st_uid;
        r->oldgid = old->st_gid;
    }
    mode_t mode = old ? 0600 : 0666;
    r->fd = -1;
    if (allowed & REPLACE_ALLOW_ANONYMOUS) {
        r->fd = openAnonymous(r->temp, mode);
        r->way = REPLACE_ANONYMOUS;
    }
    if (r->fd < 0) {
        r->fd = openNamed(r->temp, r->target, mode);
        r->way = REPLACE_NAMED;
    }
    return r->fd < 0 ? errno : 0;
}

// Makes the rename that put a file in the directory of the hidden name
// survive a power cut. Where the system can't, the new file is in place
// all the same.
void syncDirectory(char* name)
{
    int fd = withDirectory(
        name, [](const char* dir) { return open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Whether the directory of the hidden name is sticky (as /tmp is) and so
// lets only the file's owner or its own replace the file old.
bool stickyForbids(char* name, const struct stat* old)
{
    uid_t self = geteuid();
    if (self == 0 || old->st_uid == self)
        return false;
    struct stat dir;
    if (withDirectory(name, [&dir](const char* path) { return stat(path, &dir); }) != 0)
        return false;
    return (dir.st_mode & S_ISVTX) && dir.st_uid != self;
}

// The directory of path, as a new string ("." for a bare name); null when
// memory ran out.
char* directoryOf(const char* path)
{
    size_t length = directoryLength(path);
    if (length == 0)
        return strdup(".");
    char* dir = strndup(path, length);
    return dir;
}

// Whether users other than this process's may make entries in the directory
// of path: it is sticky, writable by its group or by all, or another
// user's (root's directories aside). -1 when the directory can't be looked
// at (errno set).
int othersMayWrite(const char* path)
{
    char* dir = directoryOf(path);
    if (!dir)
        return -1;
    struct stat st;
    int result = stat(dir, &st);
    free(dir);
    if (result != 0)
        return -1;
    uid_t self = geteuid();
    return (st.st_mode & (S_ISVTX | S_IWGRP | S_IWOTH)) || (st.st_uid != self && st.st_uid != 0);
}

// What the link at path says, as a new string; null with errno.
char* linkText(const char* path, off_t size)
{
    size_t room = size > 0 ? size_t(size) + 1 : 256;
    for (;;) {
        char* text = static_cast<char*>(malloc(room));
        if (!text)
            return nullptr;
        ssize_t length = readlink(path, text, room);
        if (length >= 0 && size_t(length) < room) {
            text[length] = '\0';
            return text;
        }
        free(text);
        if (length < 0)
            return nullptr;
        room *= 2;
    }
}

// Whether a link that the writer follows at the end of path, or of the
// links it leads to, was planted by another user: it stands in a sticky
// directory that all may write (as /tmp) and belongs neither to this user
// nor to the directory's owner. The kernel refuses to follow such a link
// when fs.protected_symlinks is set; it is refused here whatever the
// setting. 0, REPLACE_REFUSED or ENOMEM.
int checkLinks(const char* path)
{
    char* current = strdup(path);
    if (!current)
        return ENOMEM;
    int result = 0;
    struct stat link, dir;
    for (int hop = 0; hop < 40 && lstat(current, &link) == 0 && S_ISLNK(link.st_mode); ++hop) {
        char* parent = directoryOf(current);
        int found = parent ? stat(parent, &dir) : -1;
        free(parent);
        if (!parent) {
            result = ENOMEM;
            break;
        }
        uid_t self = geteuid();
        if (found == 0 && (dir.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) &&
            link.st_uid != self && link.st_uid != dir.st_uid) {
            result = REPLACE_REFUSED;
            break;
        }
        char* text = linkText(current, link.st_size);
        if (!text) {
            result = errno == ENOMEM ? ENOMEM : 0;
            break;
        }
        size_t dirLength = text[0] == '/' ? 0 : directoryLength(current);
        char* next = static_cast<char*>(malloc(dirLength + strlen(text) + 1));
        if (next) {
            memcpy(next, current, dirLength);
            strcpy(next + dirLength, text);
        }
        free(text);
        free(current);
        current = next;
        if (!current)
            return ENOMEM;
    }
    free(current);
    return result;
}

// The path of the regular file that path reaches through its links, as the
// kernel follows them, so that its own checks of links hold: null (errno
// set) when path reaches nothing, or no regular file, or the system can't
// name it.
char* followedName(const char* path)
{
    int fd = open(path, O_PATH | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    char proc[32];
    procName(fd, proc);
    struct stat held, named;
    char* name = nullptr;
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode))
        name = linkText(proc, 0);
    // The kernel's name for a file it can't reach by a path here (one in
    // another mount namespace, or one just removed) does not do.
    if (name && (name[0] != '/' || stat(name, &named) != 0 || named.st_dev != held.st_dev ||
                 named.st_ino != held.st_ino)) {
        free(name);
        name = nullptr;
    }
    close(fd);
    if (!name && errno != ENOMEM)
        errno = ENOENT;
    return name;
}

void release(Replacement* r)
{
    free(r->target);
    free(r->temp);
    r->target = r->temp = nullptr;
    r->fd = -1;
    r->group = nullptr;
}

// Puts the synced file in place and, unless the directory is left to the
// caller, syncs the directory. 0, or errno after replaceAbandon; on
// success *dir (when not null) takes the directory to sync.
int place(Replacement* r, std::string* dir)
{
    int error = r->takeover ? takeOver(r->fd, r) : 0;
    if (!error && r->way == REPLACE_ANONYMOUS) {
        // The file gets a hidden name only now that it is complete; rename
        // then puts it in place at once, which linkat can't.
        char proc[32];
        procName(r->fd, proc);
        error = claimName(r->temp, r->target, [&proc](const char* candidate) {
            return linkat(AT_FDCWD, proc, AT_FDCWD, candidate, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
        });
        if (!error)
            r->way = REPLACE_NAMED;
    }
    // A named file is renamed while its lock is held, and so while no other
    // write may take it for abandoned; its text is on the disk already.
    if (!error && r->way == REPLACE_NAMED && rename(r->temp, r->target) != 0)
        error = errno;
    if (error) {
        replaceAbandon(r);
        return error;
    }
    int fd = r->fd;
    r->fd = -1;
    if (close(fd) != 0 && r->way != REPLACE_NAMED)
        error = errno;
    if (r->way == REPLACE_NAMED) {
        if (!dir)
            syncDirectory(r->temp);
        else
            withDirectory(r->temp, [dir](const char* name) {
                *dir = name;
                return 0;
            });
    }
    release(r);
    return error;
}

// Syncs the held files, several at once; errors[i] gets the errno of file
// i's failure or 0.
void syncAll(std::vector<ReplaceGroup::Held>& held, std::vector<int>& errors)
{
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < held.size();)
            errors[i] = fsync(held[i].file.fd) == 0 ? 0 : errno;
    };
    std::vector<std::thread> helpers;
    try {
        for (size_t t = 1; t < std::min<size_t>(held.size(), SYNCS_AT_ONCE); ++t)
            helpers.emplace_back(work);
    } catch (...) { // fewer at once when no more threads can be had
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
}

// Whether an error in making a temporary file beside an existing file
// means that the directory takes no new entry, while the file itself may
// still be written: no permission, or a file system that makes no files
// (as /proc) or can't here.
bool refusesEntries(int error)
{
    return error == EACCES || error == EPERM || error == ENOENT || error == EROFS ||
           error == EOPNOTSUPP || error == EINVAL;
}

} // namespace

int replaceBegin(Replacement* r, const char* path, unsigned allowed, ReplaceName name)
{
    r->target = r->temp = nullptr;
    r->fd = -1;
    r->way = REPLACE_DIRECT;
    r->takeover = false;
    r->group = nullptr;
    r->written = r->sent = 0;

    // A name that can only be a directory is never a file to create.
    size_t length = strlen(path);
    if (length == 0)
        return ENOENT;
    if (path[length - 1] == '/')
        return EISDIR;

    struct stat st;
    bool link = lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
    // The file is opened without following links wherever a link found here
    // would be replaced, or none was found.
    int nofollow = O_NOFOLLOW;
    if (link && name == REPLACE_BESIDE) {
        // A name the caller never gave: the link itself is replaced, unless
        // another user may have planted it.
        int shared = othersMayWrite(path);
        if (shared != 0)
            return shared < 0 ? errno : REPLACE_REFUSED;
    } else if (link) {
        // Writing through a symbolic link replaces the file it names.
        int error = checkLinks(path);
        if (error)
            return error;
        r->target = followedName(path);
        if (!r->target && errno == ENOMEM)
            return ENOMEM;
        // A device or pipe is opened through the link, as fopen would.
        nofollow = r->target ? O_NOFOLLOW : 0;
    }
    if (!r->target && !(r->target = strdup(path)))
        return ENOMEM;

    int error = 0;
    bool exists =
        (nofollow ? lstat(r->target, &st) : stat(r->target, &st)) == 0 && !S_ISLNK(st.st_mode);
    if (exists && !S_ISREG(st.st_mode)) {
        r->way = REPLACE_DIRECT;
        r->fd = open(r->target, O_WRONLY | O_TRUNC | O_CLOEXEC | nofollow);
        error = r->fd < 0 ? errno : 0;
    } else if (exists && faccessat(AT_FDCWD, r->target, W_OK, AT_EACCESS) != 0) {
        error = errno;
    } else {
        error = openTemporary(r, exists ? &st : nullptr, allowed);
        if (!error && exists && stickyForbids(r->temp, &st)) {
            if (r->way == REPLACE_NAMED)
                unlink(r->temp);
            close(r->fd);
            error = EPERM;
        }
        // A directory that takes no new entry, or won't let this process
        // replace the file, still lets its writable files be written, as
        // fopen would.
        if (exists && refusesEntries(error)) {
            free(r->temp);
            r->temp = nullptr;
            r->takeover = false;
            r->way = REPLACE_IN_PLACE;
            r->fd = open(r->target, O_WRONLY | O_TRUNC | O_CLOEXEC | nofollow);
            error = r->fd < 0 ? errno : 0;
        }
    }
    if (error)
        release(r);
    else if (r->way == REPLACE_ANONYMOUS || r->way == REPLACE_NAMED)
        r->group = joining;
    return error;
}

int replaceWrite(Replacement* r, const char* data, size_t size)
{
    while (size) {
        ssize_t written = write(r->fd, data, size);
        if (written < 0) {
            if (errno != EINTR)
                return errno;
        } else {
            data += written;
            size -= size_t(written);
            r->written += written;
        }
    }
    if (r->group)
        sendOn(r, false);
    return 0;
}

int replaceFinish(Replacement* r)
{
    // A group's file is synced with the others at its commit; its text
    // starts on its way to the disk now, while the next files are made.
    if (r->group) {
        sendOn(r, true);
        return 0;
    }
    if (r->way != REPLACE_DIRECT && fsync(r->fd) != 0)
        return errno;
    return 0;
}

int replaceCommit(Replacement* r, const char* shown)
{
    if (ReplaceGroup* group = r->group) {
        try {
            group->held.push_back({*r, shown ? shown : r->target, group->writes - 1});
            *r = Replacement();
            r->fd = -1;
            return 0;
        } catch (const std::bad_alloc&) {
            // Without room in the group the file is synced and placed now.
            r->group = nullptr;
            if (fsync(r->fd) != 0) {
                int error = errno;
                replaceAbandon(r);
                return error;
            }
        }
    }
    return place(r, nullptr);
}

void replaceAbandon(Replacement* r)
{
    // Removed before it is closed: once unlocked, its name may be another
    // write's.
    if (r->way == REPLACE_NAMED)
        unlink(r->temp);
    if (r->fd >= 0)
        close(r->fd);
    release(r);
}

ReplaceGroupScope::ReplaceGroupScope(ReplaceGroup* group)
    : kept(joining), opened(group && group != joining)
{
    if (opened) {
        joining = group;
        ++group->writes;
    }
}

ReplaceGroupScope::~ReplaceGroupScope()
{
    if (opened)
        joining = kept;
}

ReplaceGroup* replaceGroupNew()
{
    return new (std::nothrow) ReplaceGroup;
}

unsigned replaceGroupCommit(ReplaceGroup* group, ReplaceFailure failed, void* user)
{
    std::vector<ReplaceGroup::Held> held;
    held.swap(group->held);
    group->writes = 0;
    unsigned failures = 0;
    try {
        std::vector<int> errors(held.size(), 0);
        std::set<std::string> dirs;
        syncAll(held, errors);
        bool lost = false; // whether the current write lost a file
        for (size_t i = 0; i < held.size(); ++i) {
            ReplaceGroup::Held& h = held[i];
            if (i == 0 || h.write != held[i - 1].write)
                lost = false;
            int error = lost ? ECANCELED : errors[i];
            if (error) {
                replaceAbandon(&h.file);
            } else {
                std::string dir;
                error = place(&h.file, &dir);
                if (!error && !dir.empty())
                    dirs.insert(dir);
            }
            if (error) {
                lost = true;
                ++failures;
                if (failed) {
                    std::string message = "can't write \"" + h.name + "\": " +
                                          (error == ECANCELED ? std::string("another file of the "
                                                                            "same write failed")
                                                              : std::string(strerror(error)));
                    failed(user, h.write, h.name.c_str(), message.c_str());
                }
            }
        }
        for (const std::string& dir : dirs) {
            int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd >= 0) {
                fsync(fd);
                close(fd);
            }
        }
    } catch (const std::bad_alloc&) {
        // Whatever was not yet placed is removed, and counted failed.
        for (ReplaceGroup::Held& h : held)
            if (h.file.target) {
                replaceAbandon(&h.file);
                ++failures;
                if (failed)
                    failed(user, h.write, h.name.c_str(), "out of memory");
            }
    }
    return failures;
}

void replaceGroupFree(ReplaceGroup* group)
{
    if (!group)
        return;
    for (ReplaceGroup::Held& h : group->held)
        replaceAbandon(&h.file);
    delete group;
}

} // namespace tarn
