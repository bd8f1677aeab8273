// unprivileged.h: running a check as a user whom file permissions bind.
#pragma once

#include <functional>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The user the checks run as when the tests run as root, who passes every
// permission check.
const uid_t UNPRIVILEGED_ID = 65534;

// Makes path belong to the user that runUnprivileged runs as.
inline bool giveToUnprivileged(const std::string& path)
{
    return geteuid() != 0 || chown(path.c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID) == 0;
}

// Runs check in a child process, as UNPRIVILEGED_ID when the tests run as
// root; returns the child's exit status (check's result, or 99 when the
// privileges could not be dropped).
inline int runUnprivileged(const std::function<int()>& check)
{
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(UNPRIVILEGED_ID) != 0 ||
                               setuid(UNPRIVILEGED_ID) != 0))
            _exit(99);
        int result = check();
        fflush(nullptr);
        _exit(result);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
