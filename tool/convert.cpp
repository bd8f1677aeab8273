// convert.cpp: `tarn convert`, reading a model, applying operations in order and writing it.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

#include "common/escape.h"
#include "progress.h"
#include "tool.h"

namespace {

enum class Kind {
    Weld,
    FacetNormals,
    Normals,
    UnitCube,
    Scale,
    Translate,
    Flip,
    PlanarUV,
    SphereUV
};

struct Operation {
    Kind kind;
    float value[3];
    std::string label; // for the status line and messages
};

// The options that name operations, in the order of the help text.
struct OperationOption {
    Kind kind;
    const char* name;
    const char* value; // null for a flag
    const char* help;
};

const OperationOption operationOptions[] = {
    {Kind::Weld, "--weld", "EPS",
     "merge positions whose coordinates all differ by less than EPS (>= 0)"},
    {Kind::FacetNormals, "--facet-normals", nullptr, "compute one normal per triangle"},
    {Kind::Normals, "--normals", "ANGLE",
     "compute smooth vertex normals that keep creases sharper than ANGLE degrees (0 to 180)"},
    {Kind::UnitCube, "--unit-cube", nullptr,
     "centre the model on the origin and scale its largest axis to run from -1 to 1"},
    {Kind::Scale, "--scale", "K", "multiply every position by K (not 0)"},
    {Kind::Translate, "--translate", "X,Y,Z", "add X, Y and Z to every position"},
    {Kind::Flip, "--flip", nullptr, "reverse the winding of every triangle and every normal"},
    {Kind::PlanarUV, "--planar-uv", nullptr,
     "texture coordinates from the positions projected onto the x-z plane"},
    {Kind::SphereUV, "--sphere-uv", nullptr, "sphere-map texture coordinates from the normals"},
};

// A whole, finite float, with nothing after it.
bool parseFloat(const std::string& text, float* value)
{
    if (text.empty())
        return false;
    char* end;
    errno = 0;
    *value = strtof(text.c_str(), &end);
    return *end == '\0' && errno == 0 && std::isfinite(*value);
}

bool parseTriple(const std::string& text, float value[3])
{
    size_t first = text.find(',');
    size_t second = first == std::string::npos ? first : text.find(',', first + 1);
    if (second == std::string::npos || text.find(',', second + 1) != std::string::npos)
        return false;
    return parseFloat(text.substr(0, first), &value[0]) &&
           parseFloat(text.substr(first + 1, second - first - 1), &value[1]) &&
           parseFloat(text.substr(second + 1), &value[2]);
}

std::string checkValue(Kind kind, const std::string& text)
{
    float value[3];
    switch (kind) {
    case Kind::Translate:
        return parseTriple(text, value) ? "" : "expected three numbers X,Y,Z, got '" + text + "'";
    case Kind::Weld:
        return parseFloat(text, value) && value[0] >= 0
                   ? ""
                   : "expected a distance of 0 or more, got '" + text + "'";
    case Kind::Normals:
        return parseFloat(text, value) && value[0] >= 0 && value[0] <= 180
                   ? ""
                   : "expected an angle from 0 to 180 degrees, got '" + text + "'";
    case Kind::Scale:
        // A factor of 0 would collapse the model to a point.
        return parseFloat(text, value) && value[0] != 0
                   ? ""
                   : "expected a factor other than 0, got '" + text + "'";
    default:
        return parseFloat(text, value) ? "" : "expected a number, got '" + text + "'";
    }
}

struct WriteMode {
    unsigned int mode;
    bool chosen; // false: write what the model holds
};

bool parseWriteMode(const std::string& text, WriteMode* result, std::string* error)
{
    static const std::map<std::string, unsigned int> words = {
        {"none", MODEL_NONE},       {"flat", MODEL_FLAT},         {"smooth", MODEL_SMOOTH},
        {"texture", MODEL_TEXTURE}, {"material", MODEL_MATERIAL},
    };
    result->mode = MODEL_NONE;
    result->chosen = true;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        std::string word = text.substr(start, comma == std::string::npos ? comma : comma - start);
        auto found = words.find(word);
        if (found == words.end()) {
            *error =
                "unknown data '" + word + "': choose from none, flat, smooth, texture, material";
            return false;
        }
        result->mode |= found->second;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if ((result->mode & MODEL_FLAT) && (result->mode & MODEL_SMOOTH)) {
        *error = "choose flat or smooth normals, not both";
        return false;
    }
    return true;
}

// Operations in command-line order, each with its value.
std::vector<Operation> operationsInOrder(CLI::App* command)
{
    std::vector<Operation> operations;
    std::map<const CLI::Option*, size_t> taken;
    for (const CLI::Option* option : command->parse_order()) {
        for (const OperationOption& known : operationOptions) {
            if (option->get_name() != known.name)
                continue;
            Operation operation = {known.kind, {0, 0, 0}, known.name};
            if (known.value) {
                const std::string& text = option->results().at(taken[option]++);
                if (known.kind == Kind::Translate)
                    parseTriple(text, operation.value);
                else
                    parseFloat(text, &operation.value[0]);
                operation.label += " " + text;
            }
            operations.push_back(operation);
        }
    }
    return operations;
}

void keepWarning(void* user, const char* message)
{
    static_cast<std::vector<std::string>*>(user)->push_back(message);
}

// Applies one operation; false, after a message, when the model can't take
// it. Its warnings go to warnings, to be printed once the status line is gone.
bool apply(TarnModel* model, const Operation& operation, bool* flatLast,
           std::vector<std::string>* warnings)
{
    switch (operation.kind) {
    case Kind::Weld:
        tarnMergeVertices(model, operation.value[0]);
        break;
    case Kind::FacetNormals:
        tarnFaceNormals(model);
        *flatLast = true;
        break;
    case Kind::Normals: {
        tarnFaceNormals(model);
        TarnProcessOptions processing = tarnDefaultProcessOptions();
        processing.warning = keepWarning;
        processing.warninguser = warnings;
        tarnVertexNormalsWithOptions(model, operation.value[0], &processing);
        *flatLast = false;
        break;
    }
    case Kind::UnitCube:
        tarnFitUnitCube(model);
        break;
    case Kind::Scale:
        tarnScaleBy(model, operation.value[0]);
        break;
    case Kind::Translate:
        tarnTranslateBy(model, operation.value);
        break;
    case Kind::Flip:
        tarnFlipWinding(model);
        break;
    case Kind::PlanarUV:
        tarnPlanarTexCoords(model);
        break;
    case Kind::SphereUV:
        if (!model->normals) {
            fprintf(stderr, "tarn: %s: the model has no normals; put --normals ANGLE before it\n",
                    operation.label.c_str());
            return false;
        }
        tarnSphereTexCoords(model);
        break;
    }
    return true;
}

// Without --write: everything the model holds. The writer leaves out of a
// face whatever its triangle lacks.
unsigned int modeOfModel(const TarnModel* model, bool flatLast)
{
    unsigned int mode = MODEL_NONE;
    if (flatLast || (model->facetnorms && !model->normals))
        mode |= MODEL_FLAT;
    else if (model->normals)
        mode |= MODEL_SMOOTH;
    if (model->texcoords)
        mode |= MODEL_TEXTURE;
    if (model->materials)
        mode |= MODEL_MATERIAL;
    return mode;
}

// With --write: refuses what the model can't give at all, rather than
// writing less than was asked for. Flat and smooth together were refused
// already, and colour is never asked for, so only missing data remain.
bool modelServes(const TarnModel* model, unsigned int mode)
{
    TarnModeWarnings dropped;
    tarnServableMode(model, mode, TARN_FOR_WRITING, &dropped);
    if (dropped.count == 0)
        return true;
    const char* missing;
    switch (dropped.bits[0]) {
    case MODEL_FLAT:
        missing = "flat: the model has no facet normals; add --facet-normals";
        break;
    case MODEL_SMOOTH:
        missing = "smooth: the model has no normals; add --normals ANGLE";
        break;
    case MODEL_TEXTURE:
        missing = "texture: the model has no texture coordinates; add --planar-uv or --sphere-uv";
        break;
    default:
        missing = "material: the model has no materials";
        break;
    }
    fprintf(stderr, "tarn: --write %s\n", missing);
    return false;
}

// The written library is named after the output file, so that it replaces
// neither the input's library nor that of another model in the output's
// directory: out/mesh.obj gets out/mesh.mtl.
void nameLibraryAfter(TarnModel* model, const std::string& output)
{
    std::string name = output.substr(output.rfind('/') + 1);
    size_t dot = name.rfind('.');
    std::string library =
        (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + ".mtl";
    if (library == name)
        library += ".mtl";
    free(model->mtllib);
    model->mtllib = strdup(library.c_str());
}

// OUT ending in .glb or .gltf (in any case) is written as glTF.
bool isGLTFPath(const std::string& path)
{
    for (const char* ending : {".glb", ".gltf"}) {
        size_t length = strlen(ending);
        if (path.size() >= length && strcasecmp(path.c_str() + path.size() - length, ending) == 0)
            return true;
    }
    return false;
}

void printWarning(void*, const char* message)
{
    fprintf(stderr, "tarn: warning: %s\n", message);
}

bool writeGLTF(const TarnModel* model, const ConvertOptions& options, unsigned int mode)
{
    TarnGLTFOptions writing = tarnDefaultGLTFOptions();
    writing.mode = mode;
    writing.embed = options.embed;
    writing.fileorder = options.fileOrder;
    writing.warning = printWarning;
    progressBegin("writing " + options.output);
    char message[1024];
    bool written = tarnWriteGLTF(model, options.output.c_str(), &writing, message, sizeof message);
    progressEnd();
    if (!written)
        fprintf(stderr, "tarn: %s\n", message);
    return written;
}

} // namespace

CLI::App* addConvertCommand(CLI::App& app, ConvertOptions& options)
{
    CLI::App* command = app.add_subcommand("convert", "Process an OBJ model and write it again.");
    command->add_option("IN", options.input, "the OBJ file to read")->required();
    command->add_option("OUT", options.output, "the OBJ, .glb or .gltf file to write")->required();
    for (const OperationOption& known : operationOptions) {
        if (!known.value) {
            command->add_flag(known.name, known.help)->group("Operations, applied in order");
            continue;
        }
        Kind kind = known.kind;
        command->add_option(known.name, known.help)
            ->type_name(known.value)
            ->expected(1)
            ->take_all()
            ->allow_extra_args(false)
            ->check(
                CLI::Validator([kind](std::string& text) { return checkValue(kind, text); }, ""))
            ->group("Operations, applied in order");
    }
    command
        ->add_option("--write", options.write,
                     "data to write, a comma-separated list of none, flat, smooth, texture, "
                     "material; without it, everything the model holds")
        ->type_name("LIST")
        ->check(CLI::Validator(
            [](std::string& text) {
                WriteMode mode;
                std::string error;
                return parseWriteMode(text, &mode, &error) ? std::string() : error;
            },
            ""));
    command->add_flag("--embed", options.embed,
                      "a .gltf OUT holds its buffer and images inside, as data: URIs");
    command->add_flag("--file-order", options.fileOrder,
                      "glTF vertices and triangles in file order, not reordered for drawing");
    std::map<std::string, Textures> modes;
    for (size_t i = 0; i < 5; ++i)
        modes[textureModes[i]] = Textures(i);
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
    options.command = command;
    return command;
}

int runConvert(const ConvertOptions& options)
{
    WriteMode write = {MODEL_NONE, false};
    std::string error;
    if (!options.write.empty() && !parseWriteMode(options.write, &write, &error)) {
        fprintf(stderr, "tarn: --write: %s\n", error.c_str());
        return EXIT_USAGE;
    }
    std::vector<Operation> operations = operationsInOrder(options.command);
    progressStart(options.quiet, int(operations.size()) + 2);

    ModelPtr model = readModel(options.input, options.strict, options.threads, nullptr);
    if (!model)
        return 1;
    bool flatLast = false;
    for (const Operation& operation : operations) {
        progressBegin(operation.label.substr(2));
        std::vector<std::string> warnings;
        bool applied = apply(model.get(), operation, &flatLast, &warnings);
        progressEnd();
        for (const std::string& warning : warnings)
            fprintf(stderr, "tarn: warning: %s\n", warning.c_str());
        if (!applied)
            return 1;
    }
    unsigned int mode = write.chosen ? write.mode : modeOfModel(model.get(), flatLast);
    if (!modelServes(model.get(), mode))
        return 1;
    if (isGLTFPath(options.output))
        return writeGLTF(model.get(), options, mode) ? 0 : 1;
    // A model whose materials come from usemtl names alone still gets a
    // library, so that materials no triangle uses are kept too.
    std::vector<PlacedImage> places;
    if ((mode & MODEL_MATERIAL) && (model->mtllib || !options.strict)) {
        nameLibraryAfter(model.get(), options.output);
        struct stat found;
        // A device or a pipe gets no library, and its folder no images.
        if (stat(options.output.c_str(), &found) != 0 || S_ISREG(found.st_mode))
            places = pointTextureMaps(model.get(), options.input, options.output, options.textures);
    }
    progressBegin("writing " + options.output);
    TarnWriteOptions writing = tarnDefaultWriteOptions();
    writing.shortestfloats = !options.strict;
    writing.exact = !options.strict;
    char message[1024];
    bool written = tarnWriteOBJWithOptions(model.get(), options.output.c_str(), mode, &writing,
                                           message, sizeof message);
    progressEnd();
    if (!written) {
        fprintf(stderr, "tarn: %s\n", tarn::escapedText(message).c_str());
        return 1;
    }
    return placeImages(places, options.textures) ? 0 : 1;
}
