// regularfile.h: opening a file to read without waiting on it; the library
// and the viewer share it.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn {

// Whether the descriptor fd, of the file st, reaches what standard input
// reads (through /dev/stdin, say). A closed standard input is taken by the
// first descriptor opened, which therefore never counts.
inline bool isStandardInput(int fd, const struct stat& st)
{
    struct stat input;
    return fd != STDIN_FILENO && fstat(STDIN_FILENO, &input) == 0 && input.st_dev == st.st_dev &&
           input.st_ino == st.st_ino;
}

// Opens path for reading when it names a regular file, or, with
// orStandardInput, when it leads to standard input, whatever that is.
// Returns null when it can't be opened (errno tells why, *refusal is null)
// or when it is no such file or can't be read (*refusal says why, for a
// message). When memory ran out, errno is ENOMEM either way.
inline FILE* openRegularFile(const char* path, const char** refusal, bool orStandardInput = false)
{
    *refusal = nullptr;
    // Without O_NONBLOCK, opening a FIFO waits for a writer; the flag does
    // nothing to a regular file, and is cleared before anything is read.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    int error = 0;
    if (fstat(fd, &st) != 0)
        *refusal = strerror(error = errno);
    else if (S_ISDIR(st.st_mode))
        *refusal = strerror(error = EISDIR);
    else if (!S_ISREG(st.st_mode) && !(orStandardInput && isStandardInput(fd, st))) {
        *refusal = "not a regular file";
        error = EINVAL;
    }
    if (*refusal) {
        close(fd);
        errno = error;
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* file = fdopen(fd, "r");
    if (!file) {
        *refusal = "out of memory";
        close(fd);
        errno = ENOMEM;
    }
    return file;
}

// Why openRegularFile failed, for a message: its refusal, or errno's text.
inline const char* openFailureText(const char* refusal)
{
    return refusal ? refusal : strerror(errno);
}

} // namespace tarn
