// convert.cpp: `tarn convert`, its options and its messages over the library's tarnConvertModel.
#include <climits>
#include <map>
#include <vector>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "common/escape.h"
#include "progress.h"
#include "tool.h"

namespace {

// Operations in command-line order, names and values by turns.
std::vector<std::string> operationsInOrder(CLI::App* command)
{
    unsigned int count;
    const TarnOperationInfo* known = tarnConvertOperations(&count);
    std::vector<std::string> operations;
    // How many of each option's values have been used, starting at 0. For --weld 0.1 --unit-cube
    // --weld 0.2 the first --weld takes results()[0] and the second results()[1].
    std::map<const CLI::Option*, size_t> taken;
    // Holds an entry for each time an option was given, with IN, OUT and the plain options among
    // them; the name test below leaves those out.
    for (const CLI::Option* option : command->parse_order()) {
        for (unsigned int i = 0; i < count; ++i) {
            if (option->get_name() != known[i].name)
                continue;
            operations.push_back(known[i].name);
            // An operation without a value still adds an empty string, so that names stay at even
            // places and values at odd ones.
            operations.push_back(known[i].value ? option->results().at(taken[option]++) : "");
        }
    }
    return operations;
}

// The status line of each step, with the step's warnings printed once it is gone.
struct Steps {
    // True from a step's label until the null label that ends it.
    bool inStep = false;
    std::vector<std::string> held;

    void print(const std::string& line)
    {
        // A line printed during a step would run into the status line, so it waits in held;
        // outside a step it goes out at once.
        if (inStep)
            held.push_back(line);
        else
            fputs(line.c_str(), stderr);
    }
    static void step(void* user, const char* label)
    {
        Steps* steps = static_cast<Steps*>(user);
        // The library calls this with a label when a step begins and with null when it ends.
        if (label) {
            progressBegin(label);
            steps->inStep = true;
            return;
        }
        // The status line has to end before the held lines are printed, and inStep has to be false
        // for later lines to go straight out.
        progressEnd();
        steps->inStep = false;
        for (const std::string& line : steps->held)
            fputs(line.c_str(), stderr);
        // Emptied so that the next step does not print these lines again.
        steps->held.clear();
    }
    static void warning(void* user, const char* message)
    {
        static_cast<Steps*>(user)->print("tarn: warning: " + tarn::escapedText(message) + "\n");
    }
    // The OBJ writer's own lines stand as it words them.
    static void writerWarning(void* user, const char* message)
    {
        static_cast<Steps*>(user)->print(tarn::escapedText(message) + "\n");
    }
};

} // namespace

// The options are bound by reference and filled when the command line is parsed, so the
// ConvertOptions object must outlive the parse.
CLI::App* addConvertCommand(CLI::App& app, ConvertOptions& options)
{
    CLI::App* command = app.add_subcommand("convert", "Process an OBJ model and write it again.");
    command->add_option("IN", options.input, "the OBJ file to read")->required();
    command->add_option("OUT", options.output, "the OBJ, .glb or .gltf file to write")->required();
    unsigned int count;
    // The command's operations come from the library's own table, the same one operationsInOrder
    // matches names against.
    const TarnOperationInfo* operations = tarnConvertOperations(&count);
    for (unsigned int i = 0; i < count; ++i) {
        const TarnOperationInfo& known = operations[i];
        if (!known.value) {
            command->add_flag(known.name, known.help)->group("Operations, applied in order");
            continue;
        }
        // Copied because the validator runs during the parse, long after this loop has moved on.
        std::string name = known.name;
        // Each use takes exactly one value, so a file name after it is not swallowed, and take_all
        // keeps the values of repeated uses, which operationsInOrder then hands out one by one.
        command->add_option(known.name, known.help)
            ->type_name(known.value)
            ->expected(1)
            ->take_all()
            ->allow_extra_args(false)
            ->check(CLI::Validator(
                [name](std::string& text) {
                    char error[256];
                    // CLI11 takes an empty string as valid and any other as the error message, so
                    // a bad value is reported before IN is read.
                    return tarnCheckOperation(name.c_str(), text.c_str(), error, sizeof error)
                               ? std::string()
                               : std::string(error);
                },
                ""))
            ->group("Operations, applied in order");
    }
    command
        ->add_option("--write", options.write,
                     "data to write, a comma-separated list of none, flat, smooth, texture, "
                     "material; without it, everything the model holds")
        ->type_name("LIST")
        ->check(CLI::Validator(
            [](std::string& text) {
                // Needed only for the check: the list is kept as text and passed to the library in
                // that form.
                unsigned int mode;
                char error[256];
                return tarnParseWriteList(text.c_str(), &mode, error, sizeof error)
                           ? std::string()
                           : std::string(error);
            },
            ""));
    command->add_flag("--embed", options.embed,
                      "a .gltf OUT holds its buffer and images inside, as data: URIs");
    command->add_flag("--file-order", options.fileOrder,
                      "glTF vertices and triangles in file order, not reordered for drawing");
    // The transformer swaps the word for its number before it is stored in options.textures, in
    // either case: "COPY" works like "copy".
    const std::map<std::string, int> modes = {{"relative", TARN_TEXTURES_RELATIVE},
                                              {"copy", TARN_TEXTURES_COPY},
                                              {"link", TARN_TEXTURES_LINK},
                                              {"original", TARN_TEXTURES_ORIGINAL},
                                              {"none", TARN_TEXTURES_NONE}};
    command
        ->add_option("--textures", options.textures,
                     "the images an OBJ OUT's library names: named where they are, by paths "
                     "from OUT's folder (relative, the default), copied beside OUT at their "
                     "place below IN's folder (copy), linked there (link), named by their "
                     "absolute paths (original), or kept as IN's library names them (none)")
        ->type_name("MODE")
        ->transform(CLI::CheckedTransformer(modes, CLI::ignore_case));
    command->add_flag("-q,--quiet", options.quiet, "no status line on a terminal");
    addThreadsOption(command, options.threads);
    command->add_flag("--strict", options.strict,
                      "read the strict OBJ dialect only, and write it as the library's "
                      "tarnWriteOBJ does (six decimals, group by group)");
    command->footer("Reads IN as exporters write OBJ files, applies the operations in the order "
                    "given, and writes OUT: every number as the shortest text that reads back as "
                    "the same float, the triangles in their order, each with its material. When "
                    "materials are written, their library goes beside OUT under OUT's name with "
                    "the ending .mtl, unless OUT is a device or a pipe, its map paths leading "
                    "from there to the images (see --textures). OUT ending in .glb or "
                    ".gltf is written as glTF 2.0 (a .gltf with its .bin and images beside it, "
                    "unless --embed). OUT is replaced only once it was written in full.\n\n"
                    "Example, a scanned mesh made welded, unit-sized and smooth-shaded:\n"
                    "  tarn convert scan.obj mesh.obj --weld 0.0001 --unit-cube --normals 60");
    // runConvert needs the parsed command itself, since the order of the operations is not in the
    // other fields.
    options.command = command;
    return command;
}

int runConvert(const ConvertOptions& options)
{
    std::vector<std::string> operations = operationsInOrder(options.command);
    // The list has two strings for each operation: three operations make 6 strings, and 6 / 2 + 2
    // gives 5 steps.
    progressStart(options.quiet, int(operations.size() / 2) + 2);

    ModelPtr model = readModel(options.input, options.strict, options.threads, nullptr);
    if (!model)
        return 1;
#ifdef __GLIBC__
    // What the conversion frees stays for what it allocates next rather
    // than going back to the system to be faulted in again page by page, as
    // the glTF writer's blocks for the vertex cache order would be, each;
    // the run ends soon after.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    // The largest int, so free memory at the top of the heap is in practice not trimmed. The 4 <<
    // 20 above is 4 MiB: larger blocks may still get mappings of their own, which are returned
    // when freed.
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
#endif
    // Points into the strings of operations, which must stay unchanged until tarnConvertModel
    // returns.
    std::vector<const char*> pairs;
    for (size_t i = 0; i < operations.size(); i += 2) {
        pairs.push_back(operations[i].c_str());
        // The empty placeholder becomes null, which tells the library that there is no value.
        pairs.push_back(operations[i + 1].empty() ? nullptr : operations[i + 1].c_str());
    }
    Steps steps;
    // Starts from the library's defaults, so that a field not set below keeps a valid value.
    TarnConvertOptions converting = tarnDefaultConvertOptions();
    converting.operations = pairs.data();
    // Counts pairs, not pointers: four pointers are two operations.
    converting.operationcount = unsigned(pairs.size() / 2);
    // Null asks for everything the model holds, as the help for --write says.
    converting.write = options.write.empty() ? nullptr : options.write.c_str();
    converting.strict = options.strict;
    converting.embed = options.embed;
    converting.fileorder = options.fileOrder;
    converting.textures = options.textures;
    converting.warning = Steps::warning;
    converting.writerwarning = Steps::writerWarning;
    converting.step = Steps::step;
    // The three callbacks cast this back to Steps*, so it must point to a Steps that lives through
    // the call.
    converting.user = &steps;
    char error[1024];
    if (!tarnConvertModel(model.get(), options.input.c_str(), options.output.c_str(), &converting,
                          error, sizeof error)) {
        fprintf(stderr, "tarn: %s\n", tarn::escapedText(error).c_str());
        return 1;
    }
    return 0;
}
