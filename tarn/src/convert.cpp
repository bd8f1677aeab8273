// convert.cpp: a model read from a file converted as `tarn convert` converts it: the operations
// applied in order, the data to write chosen, the model written as OBJ or glTF, and the images
// its library names pointed at, copied or linked beside it.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "internal.h"
#include "replace.h"
#include "require.h"
#include <tarn/tarn.h>

namespace {

enum class Step {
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

const Step kinds[] = {Step::Weld,     Step::FacetNormals, Step::Normals,
                      Step::UnitCube, Step::Scale,        Step::Translate,
                      Step::Flip,     Step::PlanarUV,     Step::SphereUV};

const TarnOperationInfo operations[] = {
    {"--weld", "EPS", "merge positions whose coordinates all differ by less than EPS (>= 0)"},
    {"--facet-normals", nullptr, "compute one normal per triangle"},
    {"--normals", "ANGLE",
     "compute smooth vertex normals that keep creases sharper than ANGLE degrees (0 to 180)"},
    {"--unit-cube", nullptr,
     "centre the model on the origin and scale its largest axis to run from -1 to 1"},
    {"--scale", "K", "multiply every position by K (not 0)"},
    {"--translate", "X,Y,Z", "add X, Y and Z to every position"},
    {"--flip", nullptr, "reverse the winding of every triangle and every normal"},
    {"--planar-uv", nullptr, "texture coordinates from the positions projected onto the x-z plane"},
    {"--sphere-uv", nullptr, "sphere-map texture coordinates from the normals"},
};

const size_t operationCount = sizeof operations / sizeof operations[0];

void setError(char* error, size_t errorsize, const std::string& message)
{
    if (error && errorsize)
        snprintf(error, errorsize, "%s", message.c_str());
}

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

// The operation's index, or operationCount for none.
size_t findOperation(const char* name)
{
    size_t i = 0;
    while (i < operationCount && (!name || strcmp(name, operations[i].name) != 0))
        ++i;
    return i;
}

// The value of the operation at index, parsed; the message when it doesn't fit.
std::string parseValue(size_t index, const char* given, float value[3])
{
    value[0] = value[1] = value[2] = 0;
    if (!operations[index].value)
        return given ? "takes no value" : "";
    std::string text = given ? given : "";
    switch (kinds[index]) {
    case Step::Translate:
        return parseTriple(text, value) ? "" : "expected three numbers X,Y,Z, got '" + text + "'";
    case Step::Weld:
        return parseFloat(text, value) && value[0] >= 0
                   ? ""
                   : "expected a distance of 0 or more, got '" + text + "'";
    case Step::Normals:
        return parseFloat(text, value) && value[0] >= 0 && value[0] <= 180
                   ? ""
                   : "expected an angle from 0 to 180 degrees, got '" + text + "'";
    case Step::Scale:
        // A factor of 0 would collapse the model to a point.
        return parseFloat(text, value) && value[0] != 0
                   ? ""
                   : "expected a factor other than 0, got '" + text + "'";
    default:
        return parseFloat(text, value) ? "" : "expected a number, got '" + text + "'";
    }
}

struct Operation {
    Step kind;
    float value[3];
    std::string label; // for the step and messages
};

// ---- Texture maps --------------------------------------------------------

// path made absolute and free of ".", ".." and doubled slashes, by its
// text alone: a link below it is not followed.
std::string absolutePath(const std::string& path)
{
    std::string whole = path;
    if (path.empty() || path[0] != '/') {
        char here[PATH_MAX];
        whole = std::string(getcwd(here, sizeof here) ? here : ".") + "/" + path;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= whole.size()) {
        size_t end = whole.find('/', start);
        if (end == std::string::npos)
            end = whole.size();
        std::string part = whole.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    for (const std::string& part : parts)
        result += "/" + part;
    return result.empty() ? "/" : result;
}

std::string directoryOf(const std::string& absolute)
{
    size_t slash = absolute.rfind('/');
    return slash == 0 ? "/" : absolute.substr(0, slash);
}

// The path of absolute as seen from the absolute directory from.
std::string relativePath(const std::string& absolute, const std::string& from)
{
    auto split = [](const std::string& path) {
        std::vector<std::string> parts;
        size_t start = 1;
        while (start < path.size()) {
            size_t end = path.find('/', start);
            if (end == std::string::npos)
                end = path.size();
            parts.push_back(path.substr(start, end - start));
            start = end + 1;
        }
        return parts;
    };
    std::vector<std::string> to = split(absolute), here = split(from);
    size_t common = 0;
    while (common < to.size() && common < here.size() && to[common] == here[common])
        ++common;
    std::string result;
    for (size_t i = common; i < here.size(); ++i)
        result += "../";
    for (size_t i = common; i < to.size(); ++i)
        result += to[i] + (i + 1 < to.size() ? "/" : "");
    return result.empty() ? "." : result;
}

bool isOutside(const std::string& relative)
{
    return relative == ".." || relative.compare(0, 3, "../") == 0;
}

bool isRegularFile(const std::string& path)
{
    struct stat found;
    return stat(path.c_str(), &found) == 0 && S_ISREG(found.st_mode);
}

// target already holds image as this mode would have placed it: a link to
// it, a copy of its size and time, or the image itself.
bool isPlaced(const std::string& image, const std::string& target, int how)
{
    char real[2][PATH_MAX];
    if (realpath(image.c_str(), real[0]) && realpath(target.c_str(), real[1]) &&
        strcmp(real[0], real[1]) == 0)
        return true;
    if (how == TARN_TEXTURES_LINK) {
        char linked[PATH_MAX];
        ssize_t length = readlink(target.c_str(), linked, sizeof linked - 1);
        return length > 0 && std::string(linked, size_t(length)) == image;
    }
    struct stat here, there;
    return lstat(target.c_str(), &here) == 0 && stat(image.c_str(), &there) == 0 &&
           S_ISREG(here.st_mode) && here.st_size == there.st_size &&
           here.st_mtim.tv_sec == there.st_mtim.tv_sec &&
           here.st_mtim.tv_nsec == there.st_mtim.tv_nsec;
}

// target's folder, as far as it stands, is really inside root: a link to
// another folder on the way would take the copy out of it.
bool staysInside(const std::string& target, const std::string& root)
{
    std::string folder = directoryOf(target);
    struct stat found;
    while (folder != "/" && lstat(folder.c_str(), &found) != 0)
        folder = directoryOf(folder);
    char real[2][PATH_MAX];
    if (!realpath(folder.c_str(), real[0]) || !realpath(root.c_str(), real[1]))
        return false;
    size_t length = strlen(real[1]);
    return strncmp(real[0], real[1], length) == 0 &&
           (real[0][length] == '\0' || real[0][length] == '/' || length == 1);
}

bool makeDirectories(const std::string& directory)
{
    for (size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
        std::string prefix = directory.substr(0, slash);
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

bool copyFile(const std::string& from, const std::string& to)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    bool copied = out >= 0;
    char buffer[65536];
    ssize_t got;
    while (copied && (got = read(in, buffer, sizeof buffer)) != 0) {
        copied = got > 0 && write(out, buffer, size_t(got)) == got;
    }
    struct stat found;
    if (copied && fstat(in, &found) == 0) {
        // The image's time, which tells a later convert that the copy is the same.
        struct timespec times[2] = {found.st_atim, found.st_mtim};
        copied = futimens(out, times) == 0;
    }
    int kept = errno;
    close(in);
    if (out >= 0 && close(out) != 0)
        copied = false;
    else
        errno = kept;
    return copied;
}

// One lock per target, so that models converted on several threads place
// an image they share once.
std::mutex* targetLock(const std::string& target)
{
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::lock_guard<std::mutex> held(guard);
    std::unique_ptr<std::mutex>& lock = locks[target];
    if (!lock)
        lock.reset(new std::mutex);
    return lock.get();
}

// Copies or links image to target, replacing target only once it is whole.
bool place(const std::string& image, const std::string& target, int how)
{
    static std::atomic<unsigned long> parts{0};
    std::lock_guard<std::mutex> held(*targetLock(target));
    if (isPlaced(image, target, how))
        return true;
    if (!makeDirectories(directoryOf(target)))
        return false;
    std::string part = target + "." + std::to_string(getpid()) + "." +
                       std::to_string(parts.fetch_add(1)) + ".part";
    bool made = how == TARN_TEXTURES_LINK ? symlink(image.c_str(), part.c_str()) == 0
                                          : copyFile(image, part);
    if (made && rename(part.c_str(), target.c_str()) == 0)
        return true;
    int kept = errno;
    unlink(part.c_str());
    errno = kept;
    return false;
}

bool setFile(TarnTextureMap* map, const std::string& file)
{
    char* copy = strdup(file.c_str());
    if (!copy)
        return false;
    free(map->file);
    map->file = copy;
    return true;
}

struct PlacedImage {
    std::string image, target;
};

struct Converting {
    const TarnConvertOptions* options;
    void warn(const std::string& message)
    {
        if (options->warning)
            options->warning(options->user, message.c_str());
        else
            fprintf(stderr, "%s\n", message.c_str());
    }
};

std::string materialName(const TarnMaterial* material)
{
    return material->name ? material->name : "";
}

// Rewrites the model's map files for a library written beside output, and
// returns the images to copy or link there once it is written. A map whose
// image is missing is kept as it is, with a warning; so is a target that
// would replace the output, its library, a file outside imagesto or (unless
// replaceimages) another file; the map then names the image where it is.
bool pointTextureMaps(TarnModel* model, const std::string& input, const std::string& output,
                      Converting* c, std::vector<PlacedImage>* places)
{
    const TarnConvertOptions* options = c->options;
    int how = options->textures;
    std::string outputPath = absolutePath(output);
    std::string here = directoryOf(outputPath);
    std::string library = model->mtllib ? here + "/" + model->mtllib : "";
    std::string from =
        options->imagesfrom ? absolutePath(options->imagesfrom) : directoryOf(absolutePath(input));
    std::string to = options->imagesto ? absolutePath(options->imagesto) : here;
    std::map<std::string, std::string> imageAt; // the targets taken so far
    for (unsigned int i = 0; i < model->materialcount; ++i) {
        TarnMaterial* material = &model->materials[i];
        unsigned int mapcount;
        const TarnMapField* fields = tarnMapFields(&mapcount);
        for (unsigned int f = 0; f < mapcount; ++f) {
            TarnTextureMap* map = tarnMaterialMap(material, &fields[f]);
            if (!map || !map->file)
                continue;
            char* found = tarnTextureMapPath(model, material, map);
            if (!found)
                return false;
            std::string image = absolutePath(found);
            free(found);
            if (!isRegularFile(image)) {
                c->warn(std::string("texture ") + map->file + " of material " +
                        materialName(material) + ": no image at " + image);
                continue;
            }
            if (how == TARN_TEXTURES_ORIGINAL) {
                if (!setFile(map, image))
                    return false;
                continue;
            }
            if (how == TARN_TEXTURES_COPY || how == TARN_TEXTURES_LINK) {
                std::string relative = relativePath(image, from);
                std::string target = to + (to == "/" ? "" : "/") +
                                     (isOutside(relative) ? image.substr(1) : relative);
                // A map's name never chooses which other file is replaced:
                // the output, its library, or a file that is not this image.
                // An image inside the tree and one outside it can ask for one target.
                struct stat there;
                auto taken = imageAt.find(target);
                bool vacant = target != outputPath && target != library &&
                              staysInside(target, to) &&
                              (taken == imageAt.end()
                                   ? options->replaceimages || lstat(target.c_str(), &there) != 0 ||
                                         isPlaced(image, target, how)
                                   : taken->second == image);
                if (vacant) {
                    if (!setFile(map, relativePath(target, here)))
                        return false;
                    if (taken == imageAt.end())
                        places->push_back({image, target});
                    imageAt[target] = image;
                    continue;
                }
                c->warn(std::string("texture ") + map->file + " of material " +
                        materialName(material) + ": " + target +
                        " is taken; the library names the image where it is");
            }
            if (!setFile(map, relativePath(image, here)))
                return false;
        }
    }
    return true;
}

// ---- Steps ---------------------------------------------------------------

void begin(Converting* c, const std::string& label)
{
    if (c->options->step)
        c->options->step(c->options->user, label.c_str());
}

void end(Converting* c)
{
    if (c->options->step)
        c->options->step(c->options->user, nullptr);
}

void passWarning(void* user, const char* message)
{
    static_cast<Converting*>(user)->warn(message);
}

void passWriterWarning(void* user, const char* message)
{
    const TarnConvertOptions* options = static_cast<Converting*>(user)->options;
    options->writerwarning(options->user, message);
}

// Applies one operation; false, with the message, when the model can't take it. An operation
// that runs out of memory says so as a warning and leaves the model as it was.
bool apply(TarnModel* model, const Operation& operation, bool* flatLast, Converting* c,
           std::string* message)
{
    TarnProcessOptions processing = tarnDefaultProcessOptions();
    processing.warning = passWarning;
    processing.warninguser = c;
    switch (operation.kind) {
    case Step::Weld:
        tarnMergeVerticesWithOptions(model, operation.value[0], &processing);
        break;
    case Step::FacetNormals:
        if (tarnFaceNormalsWithOptions(model, &processing))
            *flatLast = true;
        break;
    case Step::Normals:
        // Fresh facet normals every time, not those of an earlier step.
        if (tarnFaceNormalsWithOptions(model, &processing) &&
            tarnVertexNormalsWithOptions(model, operation.value[0], &processing))
            *flatLast = false;
        break;
    case Step::UnitCube:
        tarnFitUnitCube(model);
        break;
    case Step::Scale:
        tarnScaleBy(model, operation.value[0]);
        break;
    case Step::Translate:
        tarnTranslateBy(model, operation.value);
        break;
    case Step::Flip:
        tarnFlipWinding(model);
        break;
    case Step::PlanarUV:
        tarnPlanarTexCoordsWithOptions(model, &processing);
        break;
    case Step::SphereUV:
        if (!model->normals) {
            *message =
                operation.label + ": the model has no normals; put --normals ANGLE before it";
            return false;
        }
        tarnSphereTexCoordsWithOptions(model, &processing);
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
bool modelServes(const TarnModel* model, unsigned int mode, std::string* message)
{
    TarnModeWarnings dropped;
    tarnServableMode(model, mode, TARN_FOR_WRITING, &dropped);
    if (dropped.count == 0)
        return true;
    switch (dropped.bits[0]) {
    case MODEL_FLAT:
        *message = "--write flat: the model has no facet normals; add --facet-normals";
        break;
    case MODEL_SMOOTH:
        *message = "--write smooth: the model has no normals; add --normals ANGLE";
        break;
    case MODEL_TEXTURE:
        *message = "--write texture: the model has no texture coordinates; add --planar-uv or "
                   "--sphere-uv";
        break;
    default:
        *message = "--write material: the model has no materials";
        break;
    }
    return false;
}

// The written library is named after the output file, so that it replaces
// neither the input's library nor that of another model in the output's
// directory: out/mesh.obj gets out/mesh.mtl.
bool nameLibraryAfter(TarnModel* model, const std::string& output)
{
    std::string name = output.substr(output.rfind('/') + 1);
    size_t dot = name.rfind('.');
    std::string library =
        (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + ".mtl";
    if (library == name)
        library += ".mtl";
    char* copy = strdup(library.c_str());
    if (!copy)
        return false;
    free(model->mtllib);
    model->mtllib = copy;
    return true;
}

bool isGLTFPath(const std::string& path)
{
    for (const char* ending : {".glb", ".gltf"}) {
        size_t length = strlen(ending);
        if (path.size() >= length && strcasecmp(path.c_str() + path.size() - length, ending) == 0)
            return true;
    }
    return false;
}

// More comments than this before the first statement are not kept.
const size_t commentsKept = size_t(1) << 20;

const char byteOrderMark[] = "\xEF\xBB\xBF";

// The comment lines at the start of head, each from its "#" (a backslash
// at the end joins no line to a comment); true once they are complete: a
// statement or a NUL byte begins, the limit is reached, or head is the
// whole file.
bool collectComments(const std::string& head, bool whole, std::string* comments)
{
    comments->clear();
    size_t line = head.compare(0, 3, byteOrderMark) == 0 ? 3 : 0;
    while (line < head.size()) {
        // A carriage return ends a line as a newline does, but for one
        // directly before a newline, which the pair ends.
        size_t stop = head.find_first_of("\r\n", line);
        if (stop != std::string::npos && head[stop] == '\r' && stop + 1 < head.size() &&
            head[stop + 1] == '\n')
            ++stop;
        if ((stop == std::string::npos || (head[stop] == '\r' && stop + 1 == head.size())) &&
            !whole)
            return false;
        size_t end = stop == std::string::npos ? head.size() : stop;
        std::string text = head.substr(line, end - line);
        line = end + 1;
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        if (text.find('\0') != std::string::npos)
            return true;
        size_t first = text.find_first_not_of(" \t\f\v");
        if (first == std::string::npos)
            continue;
        if (text[first] != '#')
            return true;
        text.erase(0, first);
        if (comments->size() + text.size() + 1 > commentsKept)
            return true;
        *comments += text + "\n";
    }
    return whole;
}

// The comment lines before the first statement of the regular file at path.
std::string leadingComments(const char* path)
{
    std::string comments;
    // Not blocking on a pipe, which is no file to read twice.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return comments;
    struct stat found;
    if (fstat(fd, &found) == 0 && S_ISREG(found.st_mode)) {
        std::string head;
        char buffer[65536];
        bool complete = false;
        while (!complete) {
            ssize_t got = read(fd, buffer, sizeof buffer);
            if (got < 0) {
                comments.clear();
                break;
            }
            head.append(buffer, size_t(got));
            complete = collectComments(head, got == 0, &comments);
        }
    }
    close(fd);
    // A file this library wrote: its header is written anew.
    return comments.substr(tarn::objHeaderLength(comments.c_str()));
}

bool writeModel(TarnModel* model, const char* input, const std::string& output, unsigned int mode,
                Converting* c, std::string* message)
{
    const TarnConvertOptions* options = c->options;
    char error[1024] = "";
    if (isGLTFPath(output)) {
        TarnGLTFOptions writing = tarnDefaultGLTFOptions();
        writing.mode = mode;
        writing.embed = options->embed;
        writing.fileorder = options->fileorder;
        writing.warning = passWarning;
        writing.warninguser = c;
        begin(c, "writing " + output);
        bool written = tarnWriteGLTF(model, output.c_str(), &writing, error, sizeof error);
        end(c);
        *message = error;
        return written;
    }
    // A model whose materials come from usemtl names alone still gets a
    // library, so that materials no triangle uses are kept too.
    std::vector<PlacedImage> places;
    if ((mode & MODEL_MATERIAL) && (model->mtllib || !options->strict)) {
        if (!nameLibraryAfter(model, output)) {
            *message = "out of memory";
            return false;
        }
        struct stat found;
        // A device or a pipe gets no library, and its folder no images.
        if (options->textures != TARN_TEXTURES_NONE &&
            (stat(output.c_str(), &found) != 0 || S_ISREG(found.st_mode)) &&
            !pointTextureMaps(model, input, output, c, &places)) {
            *message = "out of memory";
            return false;
        }
    }
    if (options->image)
        for (const PlacedImage& placed : places)
            options->image(options->user, placed.image.c_str(), placed.target.c_str());
    std::string comments = options->strict ? "" : leadingComments(input);
    TarnWriteOptions writing = tarnDefaultWriteOptions();
    writing.shortestfloats = !options->strict;
    writing.exact = !options->strict;
    if (options->writerwarning) {
        writing.warning = passWriterWarning;
        writing.warninguser = c;
    } else {
        writing.warning = passWarning;
        writing.warninguser = c;
    }
    writing.comments = comments.empty() ? nullptr : comments.c_str();
    begin(c, "writing " + output);
    bool written =
        tarnWriteOBJWithOptions(model, output.c_str(), mode, &writing, error, sizeof error);
    end(c);
    if (!written) {
        *message = error;
        return false;
    }
    for (const PlacedImage& placed : places) {
        if (!place(placed.image, placed.target, options->textures)) {
            *message = std::string("can't ") +
                       (options->textures == TARN_TEXTURES_LINK ? "link" : "copy") + " \"" +
                       placed.image + "\" to \"" + placed.target + "\": " + strerror(errno);
            return false;
        }
    }
    return true;
}

bool runPipeline(TarnModel* model, const char* input, const std::string& output, Converting* c,
                 std::string* message)
{
    const TarnConvertOptions* options = c->options;
    unsigned int mode = MODEL_NONE;
    if (options->write) {
        char error[256];
        if (!tarnParseWriteList(options->write, &mode, error, sizeof error)) {
            *message = std::string("--write: ") + error;
            return false;
        }
    }
    std::vector<Operation> steps;
    for (unsigned int i = 0; i < options->operationcount; ++i) {
        const char* name = options->operations[2 * i];
        const char* value = options->operations[2 * i + 1];
        size_t index = findOperation(name);
        if (index == operationCount) {
            *message = std::string(name ? name : "(null)") + ": unknown operation";
            return false;
        }
        Operation operation = {kinds[index], {0, 0, 0}, name};
        std::string wrong = parseValue(index, value, operation.value);
        if (!wrong.empty()) {
            *message = operation.label + ": " + wrong;
            return false;
        }
        if (value)
            operation.label += std::string(" ") + value;
        steps.push_back(operation);
    }
    bool flatLast = false;
    for (const Operation& operation : steps) {
        begin(c, operation.label.substr(2));
        bool applied = apply(model, operation, &flatLast, c, message);
        end(c);
        if (!applied)
            return false;
    }
    if (!options->write)
        mode = modeOfModel(model, flatLast);
    else if (!modelServes(model, mode, message))
        return false;
    return writeModel(model, input, output, mode, c, message);
}

} // namespace

struct TarnWriteGroup {
    tarn::ReplaceGroup* held;
};

const TarnOperationInfo* tarnConvertOperations(unsigned int* count)
{
    TARN_REQUIRE(count);
    *count = unsigned(operationCount);
    return operations;
}

int tarnCheckOperation(const char* name, const char* value, char* error, size_t errorsize)
{
    size_t index = findOperation(name);
    if (index == operationCount) {
        setError(error, errorsize, "unknown operation");
        return 0;
    }
    float parsed[3];
    std::string wrong = parseValue(index, value, parsed);
    setError(error, errorsize, wrong);
    return wrong.empty();
}

int tarnParseWriteList(const char* list, unsigned int* mode, char* error, size_t errorsize)
{
    TARN_REQUIRE(list && mode);
    static const struct {
        const char* word;
        unsigned int bit;
    } words[] = {{"none", MODEL_NONE},
                 {"flat", MODEL_FLAT},
                 {"smooth", MODEL_SMOOTH},
                 {"texture", MODEL_TEXTURE},
                 {"material", MODEL_MATERIAL}};
    std::string text = list;
    unsigned int result = MODEL_NONE;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        std::string word = text.substr(start, comma == std::string::npos ? comma : comma - start);
        bool known = false;
        for (const auto& entry : words)
            if (word == entry.word) {
                result |= entry.bit;
                known = true;
            }
        if (!known) {
            setError(error, errorsize,
                     "unknown data '" + word +
                         "': choose from none, flat, smooth, texture, material");
            return 0;
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if ((result & MODEL_FLAT) && (result & MODEL_SMOOTH)) {
        setError(error, errorsize, "choose flat or smooth normals, not both");
        return 0;
    }
    *mode = result;
    return 1;
}

TarnConvertOptions tarnDefaultConvertOptions(void)
{
    TarnConvertOptions options;
    memset(&options, 0, sizeof options);
    options.textures = TARN_TEXTURES_RELATIVE;
    return options;
}

int tarnConvertModel(TarnModel* model, const char* input, const char* output,
                     const TarnConvertOptions* options, char* error, size_t errorsize)
{
    TARN_REQUIRE(model && input && output);
    TarnConvertOptions defaults = tarnDefaultConvertOptions();
    if (!options)
        options = &defaults;
    Converting c = {options};
    std::string message;
    bool done;
    tarn::ReplaceGroupScope joined(options->group ? options->group->held : nullptr);
    try {
        done = runPipeline(model, input, output, &c, &message);
    } catch (const std::bad_alloc&) {
        done = false;
        message = "out of memory";
    }
    if (!done)
        setError(error, errorsize, message);
    return done;
}

TarnWriteGroup* tarnNewWriteGroup(void)
{
    TarnWriteGroup* group = static_cast<TarnWriteGroup*>(malloc(sizeof(TarnWriteGroup)));
    if (group && !(group->held = tarn::replaceGroupNew())) {
        free(group);
        group = nullptr;
    }
    return group;
}

unsigned int tarnCommitWriteGroup(TarnWriteGroup* group, TarnWriteFailureFunction failed,
                                  void* user)
{
    TARN_REQUIRE(group);
    return tarn::replaceGroupCommit(group->held, failed, user);
}

void tarnFreeWriteGroup(TarnWriteGroup* group)
{
    if (!group)
        return;
    tarn::replaceGroupFree(group->held);
    free(group);
}
