// textures.cpp: the texture maps of a converted model, pointed at their images from the output's
// folder, and the images copied or linked there.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "common/escape.h"
#include "tool.h"

namespace {

// path made absolute and free of ".", ".." and doubled slashes, by its
// text alone: a link below it is not followed.
std::string absolutePath(const std::string& path)
{
    std::string whole = path;
    // With a current directory of /home/u, "../a//b/./c" becomes "/home/u/../a//b/./c" and ends up
    // as "/home/a/b/c".
    if (path.empty() || path[0] != '/') {
        char here[PATH_MAX];
        whole = std::string(getcwd(here, sizeof here) ? here : ".") + "/" + path;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    // The bound includes whole.size() so that a trailing slash yields one last empty part, which
    // is dropped. After the final part start is size + 1, which ends the loop.
    while (start <= whole.size()) {
        size_t end = whole.find('/', start);
        if (end == std::string::npos)
            end = whole.size();
        std::string part = whole.substr(start, end - start);
        if (part == "..") {
            // A ".." at the root has nothing to remove and is ignored, as the system does for
            // "/..".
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

// Expects a path as absolutePath makes it. "/a/b" gives "/a", and both "/a" and "/" give "/", so
// climbing with repeated calls comes to rest at the root.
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
        // Starts after the leading slash, so "/" splits into no parts. Both paths must already be
        // absolute and free of "..", since parts are compared as plain text.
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
    // One step up for each folder of from that isn't shared, then down to the target: "/a/b/t.png"
    // seen from "/a/c/d" shares only "a" and gives "../../b/t.png".
    for (size_t i = common; i < here.size(); ++i)
        result += "../";
    for (size_t i = common; i < to.size(); ++i)
        result += to[i] + (i + 1 < to.size() ? "/" : "");
    return result.empty() ? "." : result;
}

// Compares with the slash, so that a file or folder whose name merely starts with two dots, such
// as "..old/t.png", still counts as inside.
bool isOutside(const std::string& relative)
{
    return relative == ".." || relative.compare(0, 3, "../") == 0;
}

bool isRegularFile(const std::string& path)
{
    // stat follows links, so a link to an image counts as one, while folders, devices and dangling
    // links don't.
    struct stat found;
    return stat(path.c_str(), &found) == 0 && S_ISREG(found.st_mode);
}

// target already holds image as this mode would have placed it: a link to
// it, a copy of its size and time, or the image itself.
bool isPlaced(const std::string& image, const std::string& target, Textures how)
{
    char real[2][PATH_MAX];
    // Comes first and holds for both modes: if the two names lead to one file, replacing the
    // target could destroy the image itself.
    if (realpath(image.c_str(), real[0]) && realpath(target.c_str(), real[1]) &&
        strcmp(real[0], real[1]) == 0)
        return true;
    if (how == Textures::Link) {
        char linked[PATH_MAX];
        // readlink adds no terminating null, so the string is made from the returned length.
        ssize_t length = readlink(target.c_str(), linked, sizeof linked - 1);
        return length > 0 && std::string(linked, size_t(length)) == image;
    }
    // lstat looks at the target itself, so a link to some other file doesn't pass for a copy. The
    // bytes aren't compared; the nanosecond match works because copyFile gives the copy the
    // image's modification time.
    struct stat here, there;
    return lstat(target.c_str(), &here) == 0 && stat(image.c_str(), &there) == 0 &&
           S_ISREG(here.st_mode) && here.st_size == there.st_size &&
           here.st_mtim.tv_sec == there.st_mtim.tv_sec &&
           here.st_mtim.tv_nsec == there.st_mtim.tv_nsec;
}

// target's folder, as far as it stands, is really inside here: a link to
// another folder on the way would take the copy out of it.
bool staysInside(const std::string& target, const std::string& here)
{
    std::string folder = directoryOf(target);
    struct stat found;
    // The folders may not have been made yet, so this climbs to the nearest one that exists. lstat
    // also stops at a dangling link, for which realpath then fails and the answer is no.
    while (folder != "/" && lstat(folder.c_str(), &found) != 0)
        folder = directoryOf(folder);
    char real[2][PATH_MAX];
    if (!realpath(folder.c_str(), real[0]) || !realpath(here.c_str(), real[1]))
        return false;
    size_t length = strlen(real[1]);
    // The character after the prefix must end a folder name: with here as "/out", "/outer" matches
    // four characters but goes on with "e" and is refused. Length 1 is the root, which holds
    // everything.
    return strncmp(real[0], real[1], length) == 0 &&
           (real[0][length] == '\0' || real[0][length] == '/' || length == 1);
}

bool makeDirectories(const std::string& directory)
{
    // Makes each prefix in turn, searching from 1 to skip the root's slash: "/a/b" makes "/a",
    // then "/a/b" once no slash is left. Folders that exist already are passed over.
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
    int in = open(from.c_str(), O_RDONLY);
    if (in < 0)
        return false;
    // O_EXCL makes the open fail when the name exists, even as a link, so nothing is written
    // through to another file.
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    bool copied = out >= 0;
    char buffer[65536];
    ssize_t got;
    while (copied && (got = read(in, buffer, sizeof buffer)) != 0) {
        // A read error or a short write ends the loop as a failure; only a read of 0, the end of
        // the file, leaves copied true.
        copied = got > 0 && write(out, buffer, size_t(got)) == got;
    }
    struct stat found;
    if (copied && fstat(in, &found) == 0) {
        // The image's time, which tells a later convert that the copy is the same.
        struct timespec times[2] = {found.st_atim, found.st_mtim};
        copied = futimens(out, times) == 0;
    }
    close(in);
    // close can be the first call to report a failed write, so its result counts too.
    if (out >= 0 && close(out) != 0)
        copied = false;
    return copied;
}

// Copies or links image to target, replacing target only once it is whole.
bool place(const std::string& image, const std::string& target, Textures how)
{
    if (isPlaced(image, target, how))
        return true;
    if (!makeDirectories(directoryOf(target)))
        return false;
    // The part file sits in the target's own folder because rename can't cross file systems and
    // replaces the target in one step. The process id keeps two running converts from sharing a
    // name.
    std::string part = target + "." + std::to_string(getpid()) + ".part";
    bool made =
        how == Textures::Link ? symlink(image.c_str(), part.c_str()) == 0 : copyFile(image, part);
    if (made && rename(part.c_str(), target.c_str()) == 0)
        return true;
    unlink(part.c_str());
    return false;
}

void setFile(TarnTextureMap* map, const std::string& file)
{
    // Copies before it frees, so that when memory runs out the map keeps its old name. file must
    // be heap memory from malloc's family, as it is released with free.
    char* copy = strdup(file.c_str());
    if (!copy)
        return;
    free(map->file);
    map->file = copy;
}

} // namespace

const char* const textureModes[] = {"relative", "copy", "link", "original", "none"};

// Rewrites the file names in the model and returns the images still to be placed, but writes
// nothing to disk itself: placeImages does that, and must be given the same mode. A map whose
// image can't be found keeps its name.
std::vector<PlacedImage> pointTextureMaps(TarnModel* model, const std::string& input,
                                          const std::string& output, Textures how)
{
    std::vector<PlacedImage> places;
    if (how == Textures::None)
        return places;
    std::string outputPath = absolutePath(output);
    std::string here = directoryOf(outputPath);
    std::string library = model->mtllib ? here + "/" + model->mtllib : "";
    std::string root = directoryOf(absolutePath(input));
    std::map<std::string, std::string> imageAt; // the targets taken so far
    for (unsigned int i = 0; i < model->materialcount; ++i) {
        TarnMaterial* material = &model->materials[i];
        unsigned int count;
        const TarnMapField* fields = tarnMapFields(&count);
        for (unsigned int f = 0; f < count; ++f) {
            TarnTextureMap* map = tarnMaterialMap(material, &fields[f]);
            if (!map || !map->file)
                continue;
            char* found = tarnTextureMapPath(model, material, map);
            if (!found)
                continue;
            std::string image = absolutePath(found);
            free(found);
            if (!isRegularFile(image)) {
                fprintf(stderr, "tarn: warning: texture %s of material %s: no image at %s\n",
                        tarn::escapedText(map->file).c_str(),
                        tarn::escapedText(material->name ? material->name : "").c_str(),
                        tarn::escapedText(image).c_str());
                continue;
            }
            if (how == Textures::Original) {
                setFile(map, image);
                continue;
            }
            if (how == Textures::Copy || how == Textures::Link) {
                // With IN in /m/obj, the image /m/obj/tex/w.png goes to tex/w.png below the
                // output's folder. One at /m/shared/w.png is outside, so its whole path is rebuilt
                // there as m/shared/w.png.
                std::string relative = relativePath(image, root);
                std::string target =
                    here + "/" + (isOutside(relative) ? image.substr(1) : relative);
                // A map's name never chooses which other file is replaced:
                // the output, its library, or a file that is not this image.
                // An image inside IN's folder and one outside it can ask for one target.
                struct stat there;
                auto taken = imageAt.find(target);
                // A target already promised in this run is judged by imageAt alone, as its file
                // isn't on disk yet: the same image may share it, another may not. An unclaimed
                // one must be absent from the disk or already hold this image.
                bool vacant =
                    target != outputPath && target != library && staysInside(target, here) &&
                    (taken == imageAt.end()
                         ? lstat(target.c_str(), &there) != 0 || isPlaced(image, target, how)
                         : taken->second == image);
                if (vacant) {
                    setFile(map, relativePath(target, here));
                    // Several maps can share an image, but it is listed for placing once.
                    if (taken == imageAt.end())
                        places.push_back({image, target});
                    imageAt[target] = image;
                    continue;
                }
                fprintf(stderr,
                        "tarn: warning: texture %s of material %s: %s is taken; "
                        "the library names the image where it is\n",
                        tarn::escapedText(map->file).c_str(),
                        tarn::escapedText(material->name ? material->name : "").c_str(),
                        tarn::escapedText(target).c_str());
            }
            // Reached in relative mode and when a target was refused: the map then names the image
            // where it lies, seen from the output's folder.
            setFile(map, relativePath(image, here));
        }
    }
    return places;
}

bool placeImages(const std::vector<PlacedImage>& places, Textures how)
{
    // Stops at the first failure and leaves the images placed so far. An empty list, as the modes
    // that place nothing return, succeeds at once.
    for (const PlacedImage& placed : places) {
        if (!place(placed.image, placed.target, how)) {
            fprintf(stderr, "tarn: can't %s \"%s\" to \"%s\": %s\n",
                    how == Textures::Link ? "link" : "copy",
                    tarn::escapedText(placed.image).c_str(),
                    tarn::escapedText(placed.target).c_str(), strerror(errno));
            return false;
        }
    }
    return true;
}
