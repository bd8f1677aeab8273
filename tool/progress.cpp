// progress.cpp: the status line, redrawn by a ticker thread while a stage runs.
#include "progress.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// State shared by the calling thread and the ticker. The mutex guards active, stopping, step,
// label and start; enabled and steps are set before the ticker starts.
struct Status {
    bool enabled = false;
    bool active = false;
    bool stopping = false;
    int step = 0, steps = 0;
    std::string label;
    Clock::time_point start;
    std::mutex mutex;
    std::condition_variable wake;
    std::thread ticker;
};

Status status;

double seconds()
{
    return std::chrono::duration<double>(Clock::now() - status.start).count();
}

// Holds status.mutex.
void draw()
{
    // Returns to column 0 and clears the line first, so a shorter text leaves no remains.
    fprintf(stderr, "\r\033[Ktarn: [%d/%d] %s %.1f s", status.step, status.steps,
            status.label.c_str(), seconds());
    fflush(stderr);
}

void tick()
{
    std::unique_lock<std::mutex> lock(status.mutex);
    while (!status.stopping) {
        // Releases the mutex while waiting, so stages can begin and end. An early wake only
        // redraws sooner.
        status.wake.wait_for(lock, std::chrono::milliseconds(200));
        if (status.active && !status.stopping)
            draw();
    }
}

// Runs at exit, also when the library ends the process: the line is erased
// first so that the library's message stands on a clean line.
void stop()
{
    {
        std::lock_guard<std::mutex> lock(status.mutex);
        status.stopping = true;
        if (status.active)
            fputs("\r\033[K", stderr);
        status.active = false;
    }
    // The lock is released by now: the ticker needs the mutex to leave its wait, so joining while
    // holding it would deadlock.
    status.wake.notify_all();
    if (status.ticker.joinable())
        status.ticker.join();
}

} // namespace

void progressStart(bool quiet, int steps)
{
    const char* term = getenv("TERM");
    if (quiet || !isatty(STDERR_FILENO) || (term && strcmp(term, "dumb") == 0))
        return;
    status.enabled = true;
    status.steps = steps;
    status.ticker = std::thread(tick);
    // Joins the ticker before the destructor of status runs, which would otherwise terminate the
    // process.
    atexit(stop);
}

void progressBegin(const std::string& label)
{
    if (!status.enabled)
        return;
    std::lock_guard<std::mutex> lock(status.mutex);
    status.label = label;
    ++status.step;
    status.start = Clock::now();
    status.active = true;
    draw();
}

void progressEnd()
{
    if (!status.enabled)
        return;
    std::lock_guard<std::mutex> lock(status.mutex);
    if (!status.active)
        return;
    // Stops the ticker from redrawing a finished stage. One of 0.9 s is erased, one of 1.2 s
    // stays.
    status.active = false;
    if (seconds() >= 1.0) {
        draw();
        fputc('\n', stderr);
    } else {
        fputs("\r\033[K", stderr);
    }
    fflush(stderr);
}
