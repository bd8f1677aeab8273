// main.cpp: the tarn command line: its commands, their options and exit statuses.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "progress.h"
#include "tool.h"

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
