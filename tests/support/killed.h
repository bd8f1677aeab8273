// killed.h: a process killed at some moment of work it repeats.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

// Runs work over and over in a child process and kills the child (SIGKILL)
// delay microseconds after it has started; fails unless the kill ended it.
// The child is killed and reaped on every path, so none outlives the test.
inline void killMidway(const std::function<void()>& work, useconds_t delay)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        if (write(ready[1], "!", 1) != 1)
            _exit(2);
        for (;;)
            work();
    }
    close(ready[1]);
    char byte;
    bool started = child > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    ASSERT_GT(child, 0);
    if (started)
        usleep(delay);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(started);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
}
