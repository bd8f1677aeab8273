/* gl-probe.c: preloaded (LD_PRELOAD) into a GL program under test.
 *
 * It keeps every shared library loaded to the end (dlclose does nothing):
 * Mesa unloads its driver when the program closes its display, and a leak
 * report can then no longer name the module a block came from, so the
 * suppressions of scripts/mesa-leaks.supp could not apply.
 *
 * With PROBE_FRAMES set it also counts the frames that glutSwapBuffers
 * shows, writes "frame rss_kb" lines to PROBE_LOG (default standard error)
 * at the first frame and every PROBE_EVERY frames (default 500), and ends
 * the process with exit(0) after PROBE_FRAMES frames, so that the leak
 * checks run at exit. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static unsigned long frames, limit, every = 500;
static FILE* log_file;

static long residentKb(void)
{
    long pages = 0, resident = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    if (!statm)
        return -1;
    if (fscanf(statm, "%ld %ld", &pages, &resident) != 2)
        resident = -1;
    fclose(statm);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

static void record(void)
{
    fprintf(log_file, "%lu %ld\n", frames, residentKb());
    fflush(log_file);
}

__attribute__((constructor)) static void start(void)
{
    const char* count = getenv("PROBE_FRAMES");
    if (!count || strtoul(count, NULL, 10) == 0)
        return;
    limit = strtoul(count, NULL, 10);
    const char* path = getenv("PROBE_LOG");
    log_file = path ? fopen(path, "w") : NULL;
    if (!log_file)
        log_file = stderr;
    const char* step = getenv("PROBE_EVERY");
    if (step && strtoul(step, NULL, 10) > 0)
        every = strtoul(step, NULL, 10);
}

void glutSwapBuffers(void)
{
    static void (*real)(void);
    if (!real)
        real = (void (*)(void))dlsym(RTLD_NEXT, "glutSwapBuffers");
    real();
    if (!limit)
        return;
    ++frames;
    if (frames == 1 || frames % every == 0)
        record();
    if (frames >= limit) {
        record();
        if (log_file != stderr)
            fclose(log_file);
        exit(0);
    }
}

int dlclose(void* handle)
{
    (void)handle;
    return 0;
}
