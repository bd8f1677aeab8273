/* frame-probe.c: preloaded into the scene for a soak run. Counts the frames
 * that glutSwapBuffers shows, writes the resident memory every
 * SOAK_EVERY frames to SOAK_LOG ("frame rss_kb" lines), and ends the process
 * with exit(0) after SOAK_FRAMES frames, so that leak checks run at exit.
 * It also keeps every shared library loaded (dlclose does nothing), so that
 * a leak report can name the library a block came from. */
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
    const char* path = getenv("SOAK_LOG");
    const char* count = getenv("SOAK_FRAMES");
    const char* step = getenv("SOAK_EVERY");
    log_file = fopen(path ? path : "/dev/stderr", "w");
    limit = count ? strtoul(count, NULL, 10) : 20000;
    if (step && strtoul(step, NULL, 10) > 0)
        every = strtoul(step, NULL, 10);
}

void glutSwapBuffers(void)
{
    static void (*real)(void);
    if (!real)
        real = (void (*)(void))dlsym(RTLD_NEXT, "glutSwapBuffers");
    real();
    ++frames;
    if (frames == 1 || frames % every == 0)
        record();
    if (frames >= limit) {
        record();
        fclose(log_file);
        exit(0);
    }
}

int dlclose(void* handle)
{
    (void)handle;
    return 0;
}
