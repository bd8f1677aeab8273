// read.cpp: reading a model for the commands, with a status line and its warnings.
#include <sys/stat.h>

#include "common/escape.h"
#include "progress.h"
#include "tool.h"

static void keepWarning(void* user, const char* message)
{
    static_cast<std::vector<std::string>*>(user)->push_back(message);
}

void addThreadsOption(CLI::App* command, int& threads)
{
    command
        ->add_option("--threads", threads,
                     "read large files on N threads (0: every core; default: "
                     "TARN_THREADS, else every core)")
        ->type_name("N")
        ->check(CLI::Range(0, TARN_MAX_THREADS));
}

ModelPtr readModel(const std::string& path, bool strict, int threads,
                   std::vector<std::string>* warnings)
{
    std::string label = "reading " + path;
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && info.st_size >= 1 << 20)
        label += " (" + std::to_string(info.st_size >> 20) + " MB)";
    progressBegin(label);
    std::vector<std::string> kept;
    TarnReadOptions options = tarnDefaultReadOptions();
    options.strict = strict;
    options.threads = threads;
    options.warning = keepWarning;
    options.warninguser = &kept;
    char error[1024];
    ModelPtr model(tarnReadOBJWithOptions(path.c_str(), &options, error, sizeof error));
    progressEnd();
    // After the status line is gone, so that each stands on its own line;
    // they may quote the file's bytes.
    for (const std::string& warning : kept)
        fprintf(stderr, "tarn: warning: %s\n", tarn::escapedText(warning.c_str()).c_str());
    if (warnings)
        *warnings = kept;
    if (!model)
        fprintf(stderr, "tarn: %s\n", tarn::escapedText(error).c_str());
    return model;
}
