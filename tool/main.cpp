// main.cpp: the tarn command line: its commands, their options and exit statuses.
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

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
    if (threads >= 0)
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

// Names the command that failed, so the hint points at the right --help.
static std::string failureMessage(const CLI::App* app, const CLI::Error& error)
{
    std::string command = "tarn";
    for (const CLI::App* sub : app->get_subcommands())
        command += " " + sub->get_name();
    return "tarn: " + std::string(error.what()) + "\nRun '" + command +
           " --help' for more information.\n";
}

// Info keeps standard output for its results and sends anything the
// library prints there to standard error. (convert leaves standard output
// alone, so that OUT may be /dev/stdout; what it calls prints nothing there.)
static FILE* takeStandardOutput()
{
    fflush(stdout);
    int fd = dup(STDOUT_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    return fd < 0 ? nullptr : fdopen(fd, "w");
}

int main(int argc, char** argv)
{
    CLI::App app("Inspects Wavefront OBJ models and converts them with the tarn library.", "tarn");
    app.require_subcommand(1);
    app.failure_message(failureMessage);
    app.set_version_flag("--version", "tarn " TARN_VERSION);
    app.footer("Exit status: 0 on success; 1 when a file can't be read or written, or the model "
               "can't take an operation; 2 on wrong use.\nRun 'tarn COMMAND --help' for the "
               "options of a command.");

    InfoOptions info;
    CLI::App* infoCommand = addInfoCommand(app, info);
    ConvertOptions convert;
    CLI::App* convertCommand = addConvertCommand(app, convert);

    if (argc > 1 && argv[1][0] != '-' && argv[1] != infoCommand->get_name() &&
        argv[1] != convertCommand->get_name()) {
        fprintf(stderr, "tarn: unknown command '%s'\nRun 'tarn --help' for the commands.\n",
                argv[1]);
        return EXIT_USAGE;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        int status = app.exit(error);
        return status == 0 ? 0 : EXIT_USAGE;
    }

    if (convertCommand->parsed())
        return runConvert(convert);
    FILE* out = takeStandardOutput();
    if (!out) {
        perror("tarn: standard output");
        return 1;
    }
    progressStart(false, 1);
    int status = runInfo(info, out);
    if (fclose(out) != 0 && status == 0) {
        perror("tarn: standard output");
        status = 1;
    }
    return status;
}
