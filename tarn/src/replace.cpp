// replace.cpp: writing a file in the place of another, through a temporary file.
#include "replace.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn {

namespace {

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

// Gives the hidden name six new random letters or digits.
void fillName(char* name)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<unsigned> counter{0};
    unsigned char random[6];
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != ssize_t(sizeof random)) {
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
    return fd;
#else
    (void)name;
    (void)mode;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

// Creates the hidden temporary file under a free name; -1 (errno set) when
// it can't.
int openNamed(char* name, mode_t mode)
{
    for (int i = 0; i < NAME_TRIES; ++i) {
        fillName(name);
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Gives the new file the permission bits and, where the process may give
// it away, the owner of the file it replaces. 0 or errno.
int takeOver(int fd, const struct stat* old)
{
    if (fchown(fd, old->st_uid, old->st_gid) != 0) {
        if (errno != EPERM)
            return errno;
        // The group alone may still be given, to a group the process is in.
        if (fchown(fd, uid_t(-1), old->st_gid) != 0 && errno != EPERM)
            return errno;
    }
    return fchmod(fd, old->st_mode & 07777) == 0 ? 0 : errno;
}

// Opens the temporary file for r->target; old is the file it replaces, or
// null. A file that replaces another starts private, so that its content is
// never open to more than the old file was. 0 or errno.
int openTemporary(Replacement* r, const struct stat* old, unsigned allowed)
{
    if (!(r->temp = hiddenName(r->target)))
        return ENOMEM;
    mode_t mode = old ? 0600 : 0666;
    r->fd = -1;
    if (allowed & REPLACE_ALLOW_ANONYMOUS) {
        r->fd = openAnonymous(r->temp, mode);
        r->way = REPLACE_ANONYMOUS;
    }
    if (r->fd < 0) {
        r->fd = openNamed(r->temp, mode);
        r->way = REPLACE_NAMED;
    }
    if (r->fd < 0)
        return errno;
    int error = old ? takeOver(r->fd, old) : 0;
    if (error) {
        close(r->fd);
        r->fd = -1;
        if (r->way == REPLACE_NAMED)
            unlink(r->temp);
    }
    return error;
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

void release(Replacement* r)
{
    free(r->target);
    free(r->temp);
    r->target = r->temp = nullptr;
    r->fd = -1;
}

} // namespace

int replaceBegin(Replacement* r, const char* path, unsigned allowed)
{
    r->target = r->temp = nullptr;
    r->fd = -1;
    r->way = REPLACE_DIRECT;

    // A name that can only be a directory is never a file to create.
    size_t length = strlen(path);
    if (length == 0)
        return ENOENT;
    if (path[length - 1] == '/')
        return EISDIR;

    // Writing through a symbolic link replaces the file it names.
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        r->target = realpath(path, nullptr);
        if (!r->target && errno == ENOMEM)
            return ENOMEM;
    }
    if (!r->target && !(r->target = strdup(path)))
        return ENOMEM;

    int error = 0;
    bool exists = stat(r->target, &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        r->way = REPLACE_DIRECT;
        r->fd = open(r->target, O_WRONLY | O_TRUNC | O_CLOEXEC);
        error = r->fd < 0 ? errno : 0;
    } else if (exists && faccessat(AT_FDCWD, r->target, W_OK, AT_EACCESS) != 0) {
        error = errno;
    } else {
        error = openTemporary(r, exists ? &st : nullptr, allowed);
        if (!error && exists && stickyForbids(r->temp, &st)) {
            close(r->fd);
            if (r->way == REPLACE_NAMED)
                unlink(r->temp);
            error = EPERM;
        }
        // A directory that takes no new entry, or won't let this process
        // replace the file, still lets its writable files be written, as
        // fopen would.
        if (exists && (error == EACCES || error == EPERM)) {
            free(r->temp);
            r->temp = nullptr;
            r->way = REPLACE_IN_PLACE;
            r->fd = open(r->target, O_WRONLY | O_TRUNC | O_CLOEXEC);
            error = r->fd < 0 ? errno : 0;
        }
    }
    if (error)
        release(r);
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
        }
    }
    return 0;
}

int replaceFinish(Replacement* r)
{
    if (r->way != REPLACE_DIRECT && fsync(r->fd) != 0)
        return errno;
    return 0;
}

int replaceCommit(Replacement* r)
{
    int error = 0;
    if (r->way == REPLACE_ANONYMOUS) {
        // The file gets a hidden name only now that it is complete; rename
        // then puts it in place at once, which linkat can't.
        char proc[32];
        procName(r->fd, proc);
        error = EEXIST;
        for (int i = 0; i < NAME_TRIES && error == EEXIST; ++i) {
            fillName(r->temp);
            error = linkat(AT_FDCWD, proc, AT_FDCWD, r->temp, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
        }
        if (!error)
            r->way = REPLACE_NAMED;
    }
    int fd = r->fd;
    r->fd = -1;
    if (close(fd) != 0 && !error)
        error = errno;
    if (!error && r->way == REPLACE_NAMED && rename(r->temp, r->target) != 0)
        error = errno;
    if (error) {
        replaceAbandon(r);
        return error;
    }
    if (r->way == REPLACE_NAMED)
        syncDirectory(r->temp);
    release(r);
    return 0;
}

void replaceAbandon(Replacement* r)
{
    if (r->fd >= 0)
        close(r->fd);
    if (r->way == REPLACE_NAMED)
        unlink(r->temp);
    release(r);
}

} // namespace tarn
