// files.cpp: where a read's files come from, and whether they stayed as
// they were while it read them.
#include <sys/stat.h>

#include "../realfile.h"

namespace tarn {

bool unchangedSince(const char* path, const struct stat& opened)
{
    struct stat now;
    return stat(path, &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino &&
           now.st_size == opened.st_size && now.st_mtim.tv_sec == opened.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == opened.st_mtim.tv_nsec &&
           now.st_ctim.tv_sec == opened.st_ctim.tv_sec &&
           now.st_ctim.tv_nsec == opened.st_ctim.tv_nsec;
}

bool changedWhileRead(Failure* failure, const char* file)
{
    fail(failure, false, "%s: the file changed while it was read", file);
    return false;
}

thread_local const LibrarySource* librarySource = nullptr;

bool libraryBytes(const char* path, const char** bytes, size_t* size)
{
    const LibrarySource* source = librarySource;
    if (!source->function)
        return false;
    // A read that the function starts reads its own libraries and reports
    // its own progress.
    Progress* progress = readProgress;
    librarySource = nullptr;
    readProgress = nullptr;
    *size = 0;
    *bytes = source->function(source->user, path, size);
    librarySource = source;
    readProgress = progress;
    if (*bytes == nullptr)
        return false;
    if (*size == 0)
        *bytes = "";
    return true;
}

} // namespace tarn
