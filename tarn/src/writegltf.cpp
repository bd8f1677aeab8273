// writegltf.cpp: writing models as glTF 2.0 assets, binary .glb or JSON .gltf.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

#include "common/groups.h"
#include <meshoptimizer.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include "internal.h"
#include "output.h"
#include "require.h"

using namespace tarn;

namespace {

// glTF takes its component types, buffer view targets and wrap modes over from OpenGL, so these
// numbers go into the JSON as they stand.
const uint32_t GL_FLOAT = 5126, GL_UNSIGNED_SHORT = 5123, GL_UNSIGNED_INT = 5125;
const uint32_t GL_ARRAY_BUFFER = 34962, GL_ELEMENT_ARRAY_BUFFER = 34963;
const uint32_t GL_REPEAT = 10497, GL_CLAMP_TO_EDGE = 33071;

// ---- Reporting ---------------------------------------------------------

struct Report {
    // May be null: warn() then prints to stderr and leaves user unused.
    TarnWarningFunction warning;
    void* user;
    std::string failure; // empty while none
};

void warn(Report* r, const std::string& text)
{
    if (r->warning)
        r->warning(r->user, text.c_str());
    else
        fprintf(stderr, "%s\n", text.c_str());
}

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char* pattern, ...)
{
    va_list args;
    va_start(args, pattern);
    va_list again;
    // The first vsnprintf() only measures and uses up args, so the pass that writes needs its own
    // copy of the list.
    va_copy(again, args);
    int length = vsnprintf(nullptr, 0, pattern, args);
    va_end(args);
    std::string text(length > 0 ? size_t(length) : 0, '\0');
    // The room given includes the terminating zero: for a length of 5, six bytes may be written,
    // the last one over the string's own terminator at text[5].
    if (length > 0)
        vsnprintf(&text[0], size_t(length) + 1, pattern, again);
    va_end(again);
    return text;
}

// Fields of a material that glTF can't hold: each kind is one warning, with
// how many materials gave it and the first of them.
enum LeftOut {
    // These values index leftOutText and the arrays of LeftOutCounts, so a new kind needs its text
    // at the same place in that table. LEFT_KINDS has to stay last, as it sizes the arrays and
    // ends the loop in deliver().
    LEFT_TF,
    LEFT_NI,
    LEFT_PS,
    LEFT_PC,
    LEFT_PCR,
    LEFT_ANISO,
    LEFT_ANISOR,
    LEFT_ILLUM,
    LEFT_KE_ABOVE_ONE,
    LEFT_MAP_KA,
    LEFT_MAP_KS,
    LEFT_MAP_NS,
    LEFT_MAP_PR,
    LEFT_MAP_PM,
    LEFT_MAP_PS,
    LEFT_DISP,
    LEFT_DECAL,
    LEFT_REFL,
    LEFT_HEIGHT_BUMP,
    LEFT_MAP_OPTIONS,
    LEFT_MAP_D_SIZE,
    LEFT_NO_TEXCOORDS,
    LEFT_KINDS
};

// Kept in the order of LeftOut. One string too many would not compile, but one too few leaves a
// null pointer at the end, which deliver() would pass to %s. The text in parentheses is one entry
// made of two joined literals.
const char* const leftOutText[LEFT_KINDS] = {
    "Tf (transmission filter): glTF has no counterpart",
    "Ni (index of refraction): not written",
    "Ps (sheen): not written",
    "Pc (clearcoat): not written",
    "Pcr (clearcoat roughness): not written",
    "aniso (anisotropy): not written",
    "anisor (anisotropy rotation): not written",
    "illum 3 to 10 (ray-traced reflection and refraction): written as illum 2",
    "Ke above 1: cut to 1",
    "map_Ka (ambient colour map): glTF has no counterpart",
    "map_Ks (specular colour map): glTF has no counterpart",
    "map_Ns (specular exponent map): glTF has no counterpart",
    "map_Pr (roughness map): not written",
    "map_Pm (metallic map): not written",
    "map_Ps (sheen map): not written",
    "disp (displacement map): glTF has no counterpart",
    "decal (decal map): glTF has no counterpart",
    "refl (reflection map): glTF has no counterpart",
    "bump maps that are height maps: glTF has no counterpart",
    ("map options -t, -mm, -boost, -texres, -cc, -imfchan, -blendu off and -blendv off: glTF "
     "has no counterpart"),
    "map_d of another size than map_Kd: left out",
    "texture maps: the model has no texture coordinates; left out",
};

// Gathers notes over the whole write, so that a model with hundreds of materials gives one line
// per kind rather than one per material. collectPrimitives() owns it, prepareMaterial() fills it,
// and deliver() is called once after the last material.
struct LeftOutCounts {
    unsigned int count[LEFT_KINDS] = {};
    std::string first[LEFT_KINDS];

    void note(LeftOut kind, const TarnMaterial* m)
    {
        // The old count is tested and the new one stored in one step, so the name is copied at the
        // first note of a kind and kept from then on. A material without a name is shown as "".
        if (count[kind]++ == 0)
            first[kind] = m->name ? m->name : "";
    }

    void deliver(Report* r) const
    {
        for (int k = 0; k < LEFT_KINDS; ++k)
            if (count[k])
                warn(r, format("%s; left out of %u material%s, the first \"%s\"", leftOutText[k],
                               count[k], count[k] == 1 ? "" : "s", first[k].c_str()));
    }
};

// ---- Numbers and JSON --------------------------------------------------

float finite(float value, bool* replaced)
{
    if (std::isfinite(value))
        return value;
    *replaced = true;
    // The flag is only ever set here, never cleared, so that one flag can run through a long
    // series of calls. The caller has to start it at false.
    return 0.0f;
}

float clamp01(float value)
{
    return value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f; // NaN too gives 0
}

float linearFromSRGB(float c)
{
    c = clamp01(c);
    return c <= 0.04045f ? c / 12.92f : float(std::pow((c + 0.055) / 1.055, 2.4));
}

// Text is only ever appended, and nothing here checks nesting or commas. The put functions
// therefore have to run in the order their pieces stand in the file, each opening with the comma
// that separates it from the piece before.
struct Json {
    std::string text;

    void raw(const char* s) { text += s; }
    void number(float value)
    {
        char buffer[NUMBER_ROOM];
        text.append(buffer, formatShortest(buffer, value));
    }
    void integer(uint64_t value)
    {
        // A 64-bit number has at most 20 digits, so to_chars() can't run out of room. It writes no
        // terminator; the pointer it returns marks the end for append().
        char buffer[24];
        text.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
    }
    // A JSON string of bytes that are meant as UTF-8: a byte that starts no
    // valid sequence becomes U+FFFD, so the file stays valid UTF-8.
    void string(const char* s)
    {
        text += '"';
        const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
        while (*p) {
            unsigned char c = *p;
            // The lead byte tells the length of the sequence. 0x80 to 0xc1 and everything above
            // 0xf4 give 0: they are continuation bytes, starts of overlong forms, or would lead
            // past U+10FFFF.
            int length = c < 0x80                        ? 1
                         : (c >> 5) == 0x6 && c >= 0xc2  ? 2
                         : (c >> 4) == 0xe               ? 3
                         : (c >> 3) == 0x1e && c <= 0xf4 ? 4
                                                         : 0;
            bool valid = length > 0;
            // Stops at the first byte that is no continuation byte. The string's terminating zero
            // is none, so a sequence cut off at the end is found invalid without reading beyond
            // it.
            for (int i = 1; valid && i < length; ++i)
                valid = (p[i] >> 6) == 0x2;
            // After 0xe0 a second byte below 0xa0 would be an overlong form, and after 0xed one
            // from 0xa0 up would be a surrogate; UTF-8 allows neither.
            if (valid && length == 3)
                valid = !(c == 0xe0 && p[1] < 0xa0) && !(c == 0xed && p[1] >= 0xa0);
            // The same for four bytes: 0xf0 with a second byte below 0x90 is overlong, and 0xf4
            // with one from 0x90 up lies above U+10FFFF.
            if (valid && length == 4)
                valid = !(c == 0xf0 && p[1] < 0x90) && !(c == 0xf4 && p[1] >= 0x90);
            if (!valid) {
                text += "\xef\xbf\xbd";
                // Only the one bad byte is skipped, so valid text right after it survives. The
                // bytes 0xe9 'a' give U+FFFD and then 'a', although 0xe9 announced three bytes.
                ++p;
                continue;
            }
            if (c == '"' || c == '\\') {
                text += '\\';
                text += char(c);
            } else if (c < 0x20) {
                // JSON allows no bare control characters in a string. The escape takes six
                // characters and the terminator, so eight bytes are enough.
                char escape[8];
                snprintf(escape, sizeof escape, "\\u%04x", c);
                text += escape;
            } else {
                text.append(reinterpret_cast<const char*>(p), size_t(length));
            }
            p += length;
        }
        text += '"';
    }
    void string(const std::string& s) { string(s.c_str()); }
    void numbers(const float* values, int count)
    {
        text += '[';
        for (int i = 0; i < count; ++i) {
            if (i)
                text += ',';
            number(values[i]);
        }
        text += ']';
    }
};

// ---- Images ------------------------------------------------------------

struct ImageData {
    // Used as the file name and URI when images are written beside the .gltf; an embedded image is
    // found by its buffer view instead.
    std::string name; // file name beside a .gltf
    // Points to a string literal, so it is never released. The JSON gives it for embedded images
    // only.
    const char* mime;
    std::vector<unsigned char> bytes;
};

bool readWholeFile(const char* path, std::vector<unsigned char>* bytes, std::string* reason)
{
    FILE* file = fopen(path, "rb");
    if (!file) {
        *reason = strerror(errno);
        return false;
    }
    struct stat st;
    // Only a regular file has a size to rely on, and on some systems a directory can be opened for
    // reading as well. The size found here decides how much is read below.
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
        *reason = "not a regular file";
        fclose(file);
        return false;
    }
    bytes->resize(size_t(st.st_size));
    size_t got = bytes->empty() ? 0 : fread(bytes->data(), 1, bytes->size(), file);
    // A file that shrank after fstat() gives fewer bytes than expected and counts as a failure, so
    // a cut-off image is not passed on. An empty file passes here and is left to the format
    // checks.
    bool complete = got == bytes->size() && !ferror(file);
    fclose(file);
    if (!complete)
        *reason = "can't be read in full";
    return complete;
}

bool isPNG(const std::vector<unsigned char>& b)
{
    return b.size() >= 8 && memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
}

bool isJPEG(const std::vector<unsigned char>& b)
{
    return b.size() >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff;
}

bool isPPM(const std::vector<unsigned char>& b)
{
    return b.size() >= 2 && b[0] == 'P' && b[1] == '6';
}

// Pixels of channels bytes each, top row first, from malloc; the caller
// releases them with free().
struct Pixels {
    // Released by the destructor. A copy would share the pointer and free it a second time, so
    // Pixels are handed about by pointer or reference.
    unsigned char* data = nullptr;
    int width = 0, height = 0;
    ~Pixels() { free(data); }
};

// Decodes a file the reader of images knows into channels per pixel.
bool decode(const char* path, const std::vector<unsigned char>& bytes, int channels, Pixels* pixels,
            std::string* reason)
{
    // The PPM loader takes a path and reads the file itself; here bytes serve only to recognise
    // the format.
    if (isPPM(bytes)) {
        int maxvalue = 0;
        char message[256];
        void* samples = tarnTryLoadPPM(path, &pixels->width, &pixels->height, &maxvalue, message,
                                       sizeof message);
        if (!samples) {
            *reason = message;
            return false;
        }
        size_t count = size_t(pixels->width) * size_t(pixels->height);
        pixels->data = static_cast<unsigned char*>(malloc(count * size_t(channels)));
        if (!pixels->data) {
            free(samples);
            // Memory running out is thrown, while a bad image is returned with a reason: the first
            // ends the whole write, the second only costs the maps that use the image. samples has
            // no owner that would release it, so it is freed by hand before the throw.
            throw std::bad_alloc();
        }
        for (size_t i = 0; i < count; ++i) {
            unsigned char rgb[3];
            for (int k = 0; k < 3; ++k)
                rgb[k] = maxvalue > 255 ? static_cast<unsigned char>(
                                              static_cast<uint16_t*>(samples)[3 * i + k] >> 8)
                                        : static_cast<unsigned char*>(samples)[3 * i + k];
            unsigned char* out = pixels->data + i * size_t(channels);
            if (channels == 1) {
                // The weights add up to 256, so the shift by 8 keeps the range: white gives 255 *
                // 256 >> 8 = 255, and pure green 255 * 150 >> 8 = 149.
                out[0] =
                    static_cast<unsigned char>((rgb[0] * 77 + rgb[1] * 150 + rgb[2] * 29) >> 8);
                continue;
            }
            memcpy(out, rgb, 3);
            // A PPM has no alpha, so its pixels become opaque. With three channels the copy above
            // is already complete.
            if (channels == 4)
                out[3] = 255;
        }
        free(samples);
        return true;
    }
    // stb takes the length as an int, and a larger size would not survive the cast below.
    if (bytes.size() > INT32_MAX) {
        *reason = "too large";
        return false;
    }
    int had = 0;
    // stb converts to the number of channels asked for, so pixels->data has exactly that many
    // bytes per pixel whatever the file holds. had receives the file's own number, which isn't
    // needed.
    pixels->data = stbi_load_from_memory(bytes.data(), int(bytes.size()), &pixels->width,
                                         &pixels->height, &had, channels);
    if (!pixels->data) {
        *reason = std::string("not a readable image (") + stbi_failure_reason() + ")";
        return false;
    }
    return true;
}

// What stb's PNG writer hands over; no exception may cross its C frames.
struct Encoded {
    std::vector<unsigned char>* bytes;
    bool failed;
};

void appendBytes(void* context, void* data, int size)
{
    // The writer may call this several times for one image, so each piece goes behind the last.
    // When memory runs out the exception ends here and the flag takes its place; encodePNG()
    // throws again once stb has returned.
    auto* encoded = static_cast<Encoded*>(context);
    const unsigned char* p = static_cast<const unsigned char*>(data);
    try {
        encoded->bytes->insert(encoded->bytes->end(), p, p + size);
    } catch (const std::bad_alloc&) {
        encoded->failed = true;
    }
}

void encodePNG(const Pixels& pixels, int channels, std::vector<unsigned char>* bytes)
{
    // bytes may be the very vector the pixels were decoded from, as in imageOfFile(): the pixels
    // are a separate block, so the old contents can go first.
    bytes->clear();
    Encoded encoded = {bytes, false};
    if (!stbi_write_png_to_func(appendBytes, &encoded, pixels.width, pixels.height, channels,
                                pixels.data, pixels.width * channels) ||
        encoded.failed)
        throw std::bad_alloc();
}

// Whether most pixels are unit vectors that face +z, as a tangent-space
// normal map holds them and a height map (grey) does not.
bool looksLikeNormalMap(const Pixels& rgb)
{
    size_t count = size_t(rgb.width) * size_t(rgb.height);
    if (!count)
        return false;
    // Looks at no more than 4096 pixels spread evenly over the image. With 1024 x 1024 pixels the
    // step is 1048576 / 4096 + 1 = 257, which takes 4081 samples; with fewer than 4096 pixels the
    // step is 1 and every pixel counts.
    size_t step = count / 4096 + 1, sampled = 0, unit = 0, grey = 0;
    for (size_t i = 0; i < count; i += step) {
        const unsigned char* p = rgb.data + 3 * i;
        // Maps the bytes 0 to 255 to -1 to 1, the usual coding of a normal. The flat normal (128,
        // 128, 255) comes out near (0, 0, 1).
        float x = p[0] / 127.5f - 1, y = p[1] / 127.5f - 1, z = p[2] / 127.5f - 1;
        float length = std::sqrt(x * x + y * y + z * z);
        ++sampled;
        unit += z > 0 && std::fabs(length - 1) < 0.15f;
        // Grey has to be counted apart, since some greys pass the length test: 201 in all three
        // channels gives about 0.576 on each axis, a vector of length near 1 that faces +z.
        grey += p[0] == p[1] && p[1] == p[2];
    }
    // Nine tenths of the samples must be unit vectors and fewer than half of them grey, computed
    // in integers to need no division.
    return unit * 10 >= sampled * 9 && grey * 2 < sampled;
}

// The file name part of a path, made safe for a URI: characters other than
// letters, digits, ".", "-" and "_" become "_".
std::string safeName(const char* path)
{
    const char* slash = strrchr(path, '/');
    std::string name = slash ? slash + 1 : path;
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
            c = '_';
    return name;
}

std::string withEnding(const std::string& name, const char* ending)
{
    // Replaces what follows the last dot: "wood.tga" with ".png" gives "wood.png". An empty ending
    // just strips it. A name whose only dot comes first is kept whole, so ".wood" becomes
    // ".wood.png" rather than ".png".
    size_t dot = name.rfind('.');
    return (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + ending;
}

// ---- Materials ---------------------------------------------------------

struct TextureRef {
    int texture = -1; // index into the written textures, or -1: none
    // Never null when texture is 0 or more, which usesTransform() and putMaterial() rely on. It
    // may also be set while texture is -1, when the image could not be read, so texture has to be
    // tested first.
    const TarnTextureMap* map = nullptr;
};

struct MaterialOut {
    // Points into the model's materials or at the plan's fallback material, so both must stay in
    // place until the JSON is written.
    const TarnMaterial* source;
    // base also carries the alpha of an opacity map, joined into one image by imageWithAlpha().
    TextureRef base, emissive, normal;
    bool blend;
};

// What the materials' maps turn into: images and textures, each once.
struct Library {
    // Shared by all materials of one write. The maps below keep a file that many materials name
    // from being read, encoded or warned about again, and the indices in them point into images
    // and textures, which only grow.
    const TarnModel* model;
    bool texcoords; // whether texture coordinates are written
    std::vector<ImageData> images;
    std::map<std::string, int> imageOf; // by resolved path ("" + "|" for composites)
    std::map<std::string, bool> failed; // paths that could not be read, warned once
    // From an image and whether it is clamped to its place in textures.
    std::map<std::pair<int, bool>, int> textureOf;
    std::vector<std::pair<int, bool>> textures; // image, clamped
    // By resolved path: the verdict of isNormalMap(), kept so that a bump map used by several
    // materials is judged once.
    std::map<std::string, bool> normalMapOf;
    std::vector<std::string> takenNames;
    std::string stem;
};

std::string uniqueName(Library* lib, const std::string& wanted)
{
    // The stem of the output keeps apart the images of models written to the same directory. For
    // chair.gltf, a first wood.png becomes chair_wood.png, and another from a different directory
    // chair_wood-2.png, with the number before the ending.
    std::string name = lib->stem + "_" + wanted;
    for (int n = 2;
         std::find(lib->takenNames.begin(), lib->takenNames.end(), name) != lib->takenNames.end();
         ++n)
        name = lib->stem + "_" + withEnding(wanted, "") + "-" + std::to_string(n) +
               (wanted.rfind('.') != std::string::npos && wanted.rfind('.') != 0
                    ? wanted.substr(wanted.rfind('.'))
                    : "");
    lib->takenNames.push_back(name);
    return name;
}

// The resolved path of a map, or "" when it has none.
std::string mapPath(const Library* lib, const TarnMaterial* m, const TarnTextureMap* map)
{
    if (!map || !map->file)
        return "";
    char* path = tarnTextureMapPath(lib->model, m, map);
    // A null path can only be told from a map without a file because that case has returned above;
    // it is treated as memory running out.
    if (!path)
        throw std::bad_alloc();
    std::string result = path;
    free(path);
    return result;
}

bool loadSource(Library* lib, const std::string& path, std::vector<unsigned char>* bytes,
                Report* report)
{
    std::string reason;
    if (readWholeFile(path.c_str(), bytes, &reason))
        return true;
    // The look-up adds the path with false when it is new, and the next line makes it true. An
    // entry therefore always means a failure already reported, which is why other functions can
    // ask with count() alone.
    if (!lib->failed[path]) {
        lib->failed[path] = true;
        warn(report, format("can't read image \"%s\": %s; its maps are left out", path.c_str(),
                            reason.c_str()));
    }
    return false;
}

void imageFailed(Library* lib, const std::string& path, const std::string& reason, Report* report)
{
    // For a file that could be read but not decoded. It uses the same table as loadSource(), so
    // one path is warned about once, whichever step failed first.
    if (!lib->failed[path]) {
        lib->failed[path] = true;
        warn(report, format("can't read image \"%s\": %s; its maps are left out", path.c_str(),
                            reason.c_str()));
    }
}

// The image of a file, PNG or JPEG as it is, others made PNG; -1 when it
// can't be read.
int imageOfFile(Library* lib, const std::string& path, Report* report)
{
    auto found = lib->imageOf.find(path);
    if (found != lib->imageOf.end())
        return found->second;
    // Without this a broken image would be opened and decoded again for each material that names
    // it.
    if (lib->failed.count(path))
        return -1;
    ImageData image;
    if (!loadSource(lib, path, &image.bytes, report))
        return -1;
    std::string name = safeName(path.c_str());
    if (isPNG(image.bytes)) {
        image.mime = "image/png";
    } else if (isJPEG(image.bytes)) {
        image.mime = "image/jpeg";
    } else {
        Pixels pixels;
        std::string reason;
        if (!decode(path.c_str(), image.bytes, 4, &pixels, &reason)) {
            imageFailed(lib, path, reason, report);
            return -1;
        }
        // Four channels are kept even for an opaque source, so a transparent image in another
        // format does not lose its alpha.
        encodePNG(pixels, 4, &image.bytes);
        image.mime = "image/png";
        name = withEnding(name, ".png");
    }
    // The name is claimed only now that the image is sure to be written, so failed ones use up no
    // numbers. The image is moved into the list next and must not be used after that.
    image.name = uniqueName(lib, name);
    lib->images.push_back(std::move(image));
    int index = int(lib->images.size() - 1);
    lib->imageOf[path] = index;
    return index;
}

// The base colour image with map_d's image as its alpha (base "" for a
// white one); -1 when they can't be joined.
int imageWithAlpha(Library* lib, const std::string& base, const std::string& alpha,
                   const TarnMaterial* m, LeftOutCounts* left, Report* report)
{
    // The pair of paths is the key, so the same base with two different masks gives two images,
    // while materials that share both share the result.
    std::string key = base + "|" + alpha;
    auto found = lib->imageOf.find(key);
    if (found != lib->imageOf.end())
        return found->second;
    std::vector<unsigned char> alphaBytes, baseBytes;
    Pixels mask, colour;
    std::string reason;
    // Alpha is read before the base, so that a mask that can't be read costs nothing more. On each
    // way out with -1 the caller falls back to the base colour alone.
    if (!loadSource(lib, alpha, &alphaBytes, report))
        return -1;
    if (!decode(alpha.c_str(), alphaBytes, 1, &mask, &reason)) {
        imageFailed(lib, alpha, reason, report);
        return -1;
    }
    if (!base.empty()) {
        if (!loadSource(lib, base, &baseBytes, report))
            return -1;
        if (!decode(base.c_str(), baseBytes, 4, &colour, &reason)) {
            imageFailed(lib, base, reason, report);
            return -1;
        }
        // The images are joined pixel by pixel without any scaling, so their sizes must agree.
        if (colour.width != mask.width || colour.height != mask.height) {
            left->note(LEFT_MAP_D_SIZE, m);
            return -1;
        }
    } else {
        colour.width = mask.width;
        colour.height = mask.height;
        size_t size = size_t(mask.width) * size_t(mask.height) * 4;
        colour.data = static_cast<unsigned char*>(malloc(size));
        if (!colour.data)
            throw std::bad_alloc();
        // White at full value leaves the material's diffuse factor unchanged where it is
        // multiplied in; only the alpha set below then has an effect.
        memset(colour.data, 255, size);
    }
    size_t count = size_t(mask.width) * size_t(mask.height);
    // Overwrites the alpha the base may have brought along; the mask alone decides. The mask was
    // decoded to one channel, hence one byte per pixel on its side against four on the other.
    for (size_t i = 0; i < count; ++i)
        colour.data[4 * i + 3] = mask.data[i];
    ImageData image;
    encodePNG(colour, 4, &image.bytes);
    image.mime = "image/png";
    image.name = uniqueName(
        lib, withEnding(safeName(base.empty() ? alpha.c_str() : base.c_str()), "_alpha.png"));
    lib->images.push_back(std::move(image));
    int index = int(lib->images.size() - 1);
    lib->imageOf[key] = index;
    return index;
}

int textureOfImage(Library* lib, int image, const TarnTextureMap* map)
{
    // Passes on the -1 of an image that failed, so callers can nest the calls without a test
    // between them. Returning first also avoids touching the map in that case.
    if (image < 0)
        return -1;
    // In glTF clamping belongs to the texture's sampler, so an image used both clamped and
    // repeating becomes two textures with one source.
    std::pair<int, bool> key(image, map->clamp != 0);
    auto found = lib->textureOf.find(key);
    if (found != lib->textureOf.end())
        return found->second;
    lib->textures.push_back(key);
    int index = int(lib->textures.size() - 1);
    lib->textureOf[key] = index;
    return index;
}

bool isNormalMap(Library* lib, const std::string& path, Report* report)
{
    auto found = lib->normalMapOf.find(path);
    if (found != lib->normalMapOf.end())
        return found->second;
    std::vector<unsigned char> bytes;
    Pixels rgb;
    std::string reason;
    bool normal = false;
    if (loadSource(lib, path, &bytes, report)) {
        if (decode(path.c_str(), bytes, 3, &rgb, &reason))
            normal = looksLikeNormalMap(rgb);
        else
            imageFailed(lib, path, reason, report);
    }
    // An unreadable file is stored as false too. prepareMaterial() looks at failed to tell it from
    // a real height map.
    lib->normalMapOf[path] = normal;
    return normal;
}

void noteMapOptions(const TarnTextureMap* map, const TarnMaterial* m, LeftOutCounts* left)
{
    const unsigned int other = TARN_MAP_T | TARN_MAP_MM | TARN_MAP_BOOST | TARN_MAP_TEXRES |
                               TARN_MAP_CC | TARN_MAP_IMFCHAN;
    // Blending on is what a glTF viewer does anyway.
    if (!map)
        return;
    // The bit says that the file gave the option and the field what it gave. Both are needed, as a
    // field of 0 alone could also mean that the option never appeared.
    bool blendOff = ((map->setoptions & TARN_MAP_BLENDU) && !map->blendu) ||
                    ((map->setoptions & TARN_MAP_BLENDV) && !map->blendv);
    if (map && map->file && ((map->setoptions & other) || blendOff))
        left->note(LEFT_MAP_OPTIONS, m);
}

MaterialOut prepareMaterial(Library* lib, const TarnMaterial* m, LeftOutCounts* left,
                            Report* report)
{
    MaterialOut out;
    out.source = m;
    // Covers the constant opacity only; the opacity map can still turn blending on further down.
    out.blend = m->optics.opacity < 1.0f;

    struct {
        unsigned int bit;
        LeftOut kind;
    } const fields[] = {{TARN_MTL_TF, LEFT_TF},        {TARN_MTL_NI, LEFT_NI},
                        {TARN_MTL_PS, LEFT_PS},        {TARN_MTL_PC, LEFT_PC},
                        {TARN_MTL_PCR, LEFT_PCR},      {TARN_MTL_ANISO, LEFT_ANISO},
                        {TARN_MTL_ANISOR, LEFT_ANISOR}};
    for (const auto& field : fields)
        if (m->setfields & field.bit)
            left->note(field.kind, m);
    if (m->optics.illum > 2)
        left->note(LEFT_ILLUM, m);
    if ((m->setfields & TARN_MTL_KE) &&
        (m->emissive[0] > 1 || m->emissive[1] > 1 || m->emissive[2] > 1))
        left->note(LEFT_KE_ABOVE_ONE, m);
    struct {
        const TarnTextureMap* map;
        LeftOut kind;
    } const maps[] = {{m->ambientmap, LEFT_MAP_KA},    {m->specularmap, LEFT_MAP_KS},
                      {m->shininessmap, LEFT_MAP_NS},  {m->roughnessmap, LEFT_MAP_PR},
                      {m->metallicmap, LEFT_MAP_PM},   {m->sheenmap, LEFT_MAP_PS},
                      {m->displacementmap, LEFT_DISP}, {m->decalmap, LEFT_DECAL},
                      {m->reflectionmap, LEFT_REFL}};
    for (const auto& map : maps)
        if (map.map && map.map->file)
            left->note(map.kind, m);

    const TarnTextureMap* used[] = {m->diffusemap, m->opacitymap, m->emissivemap, m->normalmap,
                                    m->bumpmap};
    bool anyMap = false;
    for (const TarnTextureMap* map : used) {
        noteMapOptions(map, m, left);
        anyMap = anyMap || (map && map->file);
    }
    // Without written texture coordinates no map can be placed, so the material returns with all
    // three textures at -1 and no image is read. Blending stays on for an opacity map all the
    // same.
    if (anyMap && !lib->texcoords) {
        left->note(LEFT_NO_TEXCOORDS, m);
        out.blend = out.blend || (m->opacitymap && m->opacitymap->file);
        return out;
    }

    std::string base = mapPath(lib, m, m->diffusemap);
    std::string alpha = mapPath(lib, m, m->opacitymap);
    // When both maps name the same file, that image already holds colour and alpha together. It is
    // then used as it is, with blending on, rather than being decoded and joined with itself.
    if (!alpha.empty() && alpha != base) {
        int image = imageWithAlpha(lib, base, alpha, m, left, report);
        // The joined image has one placement, so the diffuse map's clamping, scale and offset
        // serve for colour and alpha both. The opacity map's are used when it stands alone.
        if (image >= 0) {
            out.base.texture =
                textureOfImage(lib, image, base.empty() ? m->opacitymap : m->diffusemap);
            out.base.map = base.empty() ? m->opacitymap : m->diffusemap;
            out.blend = true;
        }
    } else if (!alpha.empty()) {
        out.blend = true;
    }
    // Reached without an opacity map, with one in the same file, or when joining failed. In the
    // last case the colour image is still written, and blend stays as the constant opacity left
    // it.
    if (out.base.texture < 0 && !base.empty()) {
        out.base.texture = textureOfImage(lib, imageOfFile(lib, base, report), m->diffusemap);
        out.base.map = m->diffusemap;
    }

    std::string emissive = mapPath(lib, m, m->emissivemap);
    if (!emissive.empty()) {
        out.emissive.texture =
            textureOfImage(lib, imageOfFile(lib, emissive, report), m->emissivemap);
        out.emissive.map = m->emissivemap;
    }

    const TarnTextureMap* normalMap = m->normalmap;
    std::string normal = mapPath(lib, m, normalMap);
    // A normal map proper wins over a bump map. The bump map is only examined, by looking at its
    // pixels, when there is no other, since files often name a normal map there.
    if (normal.empty()) {
        std::string bump = mapPath(lib, m, m->bumpmap);
        if (!bump.empty() && isNormalMap(lib, bump, report)) {
            normal = bump;
            normalMap = m->bumpmap;
        } else if (!bump.empty() && !lib->failed.count(bump)) {
            // Only for a file that was read and judged: one in failed has had its own warning and
            // isn't known to be a height map.
            left->note(LEFT_HEIGHT_BUMP, m);
        }
    } else if (m->bumpmap && m->bumpmap->file) {
        // With a normal map present the bump map is dropped without being read, and so is reported
        // as a height map whatever it holds.
        left->note(LEFT_HEIGHT_BUMP, m);
    }
    if (!normal.empty()) {
        out.normal.texture = textureOfImage(lib, imageOfFile(lib, normal, report), normalMap);
        out.normal.map = normalMap;
    }
    return out;
}

bool usesTransform(const TextureRef& ref)
{
    const TarnTextureMap* map = ref.map;
    // texture is tested first because map is null in a reference that was never set.
    // putExtensionsUsed() asks the same question, which keeps the list of extensions in step with
    // what putTextureInfo() writes.
    return ref.texture >= 0 &&
           (map->scale[0] != 1 || map->scale[1] != 1 || map->offset[0] != 0 || map->offset[1] != 0);
}

void putTextureInfo(Json* json, const TextureRef& ref, float scale)
{
    json->raw("{\"index\":");
    json->integer(uint64_t(ref.texture));
    // 1 is the value glTF assumes, so it can stay out. Only the normal texture's reference passes
    // anything else.
    if (scale != 1.0f) {
        json->raw(",\"scale\":");
        json->number(scale);
    }
    if (usesTransform(ref)) {
        // The map's transform works on coordinates with v upwards; the
        // written ones have v downwards, v' = 1 - v, so the offset moves.
        const TarnTextureMap* map = ref.map;
        // From 1 - (s * (1 - v') + o) = s * v' + (1 - s - o). With s = 2 and o = 0.25 the new
        // offset is -1.25: v = 0.5 maps to 1.25, written as 1 - 1.25 = -0.25, and 2 * 0.5 - 1.25
        // gives the same.
        float offset[2] = {map->offset[0], 1.0f - map->scale[1] - map->offset[1]};
        json->raw(",\"extensions\":{\"KHR_texture_transform\":{\"offset\":");
        json->numbers(offset, 2);
        json->raw(",\"scale\":");
        json->numbers(map->scale, 2);
        json->raw("}}");
    }
    json->raw("}");
}

float roughnessOf(const TarnMaterial* m)
{
    if (m->setfields & TARN_MTL_PR)
        return clamp01(m->pbr.roughness);
    // A material with no specular colour, or with an illumination model that has no highlight, is
    // fully rough whatever its shininess says.
    if ((m->specular[0] <= 0 && m->specular[1] <= 0 && m->specular[2] <= 0) ||
        m->optics.illum == 0 || m->optics.illum == 1)
        return 1.0f;
    // Shininess is scaled back from 0 to 128 to an exponent from 0 to 1000, then turned into
    // roughness as the fourth root of 2 / (n + 2). A shininess of 3.84 gives n = 30, 2 / 32 =
    // 0.0625 and a roughness of 0.5; 0 gives 1. Negative values count as 0, which also keeps the
    // divisor positive.
    double exponent = std::max(0.0, double(m->shininess) / 128.0 * 1000.0);
    return clamp01(float(std::sqrt(std::sqrt(2.0 / (exponent + 2.0)))));
}

void putMaterial(Json* json, const MaterialOut& out, bool doubleSided)
{
    const TarnMaterial* m = out.source;
    json->raw("{\"name\":");
    json->string(m->name ? m->name : "");
    // Only the colours are converted to linear; opacity is no colour and is merely held between 0
    // and 1.
    float base[4] = {linearFromSRGB(m->diffuse[0]), linearFromSRGB(m->diffuse[1]),
                     linearFromSRGB(m->diffuse[2]), clamp01(m->optics.opacity)};
    json->raw(",\"pbrMetallicRoughness\":{\"baseColorFactor\":");
    json->numbers(base, 4);
    if (out.base.texture >= 0) {
        json->raw(",\"baseColorTexture\":");
        putTextureInfo(json, out.base, 1.0f);
    }
    json->raw(",\"metallicFactor\":");
    // Written even when it is 0, because glTF takes a missing metallic factor as 1, which would
    // turn plain materials into metal.
    json->number((m->setfields & TARN_MTL_PM) ? clamp01(m->pbr.metallic) : 0.0f);
    json->raw(",\"roughnessFactor\":");
    json->number(roughnessOf(m));
    json->raw("}");
    if (out.normal.texture >= 0) {
        json->raw(",\"normalTexture\":");
        putTextureInfo(json, out.normal, out.normal.map->bumpmultiplier);
    }
    bool emissive = (m->setfields & TARN_MTL_KE) &&
                    (m->emissive[0] > 0 || m->emissive[1] > 0 || m->emissive[2] > 0);
    if (out.emissive.texture >= 0 || emissive) {
        // glTF multiplies the emissive texture by this factor and takes a missing one as black, so
        // a map without Ke needs an explicit white. With Ke set the factor is Ke, also when a map
        // is present.
        float factor[3] = {1, 1, 1};
        if (m->setfields & TARN_MTL_KE)
            for (int k = 0; k < 3; ++k)
                factor[k] = linearFromSRGB(m->emissive[k]);
        json->raw(",\"emissiveFactor\":");
        json->numbers(factor, 3);
    }
    if (out.emissive.texture >= 0) {
        json->raw(",\"emissiveTexture\":");
        putTextureInfo(json, out.emissive, 1.0f);
    }
    if (out.blend)
        json->raw(",\"alphaMode\":\"BLEND\"");
    if (doubleSided)
        json->raw(",\"doubleSided\":true");
    // illum 0 means a constant colour without lighting, which is what the unlit extension
    // expresses. putExtensionsUsed() tests the same field and has to stay in step.
    if (m->optics.illum == 0)
        json->raw(",\"extensions\":{\"KHR_materials_unlit\":{}}");
    json->raw("}");
}

// ---- Geometry ----------------------------------------------------------

// One vertex of a primitive with normals or texture coordinates: the
// position, texture coordinate and normal it takes; a normal of
// FALLBACK | t is triangle t's facet normal.
struct Key {
    // Both are numbered from 1 as in the model. t is 0 for a corner without a usable texture
    // coordinate.
    uint32_t v, t;
    // 64 bits wide so that the FALLBACK bit lies above every 32-bit normal number. 0 stands for a
    // primitive without normals.
    uint64_t n;
    bool operator==(const Key& o) const { return v == o.v && t == o.t && n == o.n; }
};

// Bit 32, with the triangle's index in the 32 bits below it. Because the triangle is part of the
// key, corners of different triangles that lack a normal are never merged, and each keeps its own
// flat shading.
const uint64_t FALLBACK = uint64_t(1) << 32;
const uint32_t NONE = ~0u;

struct Primitive {
    unsigned int group;    // index into the groups in file order
    unsigned int material; // index into the written materials
    uint32_t mode = 4;     // TRIANGLES; LINES (1) or POINTS (0) of polylines and points
    // Its triangles: the group's own list when they are the whole group,
    // else those gathered in triangles.
    const uint32_t* triangleList = nullptr;
    // While triangles are still being gathered this is 0 for a primitive that doesn't take the
    // group's whole list; collectPrimitives() sets it at the end.
    size_t triangleCount = 0;
    std::vector<uint32_t> triangles;
    std::vector<uint32_t> corners; // of LINES and POINTS: entries of elementvertices
    // The written vertices: the position of each, and its key when the
    // primitive has normals or texture coordinates (otherwise none).
    std::vector<uint32_t> positionOf;
    // When filled, as long as positionOf and in the same order, with positionOf[i] equal to
    // keys[i].v.
    std::vector<Key> keys;
    std::vector<uint32_t> indices;
    bool normals, texcoords;
    float min[3], max[3];
    // The buffer views of the indices and attributes.
    size_t indexView, positionView, normalView, texcoordView, colorView;

    size_t vertexCount() const { return positionOf.size(); }
};

// One vertex per distinct key, in order of first use: the keys of each
// position chained from it, so that lookups follow the positions' order in
// memory rather than jumping about a hash table.
struct VertexTable {
    // Storing the number + 1 leaves 0 free for "none", so the table can start out as plain zeros.
    // Between primitives all entries are 0 again.
    std::vector<uint32_t> head; // by position: its latest vertex + 1, or 0
    std::vector<uint32_t> next; // by vertex: the position's vertex before it + 1, or 0

    void prepare(size_t positions)
    {
        // Only ever grows. Replacing the contents loses nothing, as clear() has already set the
        // old entries to 0.
        if (head.size() < positions)
            head.assign(positions, 0);
    }
    uint32_t find(std::vector<Key>* vertices, const Key& key)
    {
        // Walks the vertices made so far at this position, newest first; usually there are few,
        // one per distinct normal and texture coordinate.
        for (uint32_t i = head[key.v]; i; i = next[i - 1])
            if ((*vertices)[i - 1] == key)
                return i - 1;
        // The three steps belong together: next must stay as long as vertices, and it takes the
        // old head before that is replaced. For the first key at position 5, next gets 0, head[5]
        // becomes 1 and the result is 0; a second key there gets next 1, head[5] = 2 and the
        // result 1.
        vertices->push_back(key);
        next.push_back(head[key.v]);
        head[key.v] = uint32_t(vertices->size());
        return head[key.v] - 1;
    }
    // Empties the table for the next primitive, in time of this one's size.
    void clear(const std::vector<Key>& vertices)
    {
        // Needs the same keys that were entered, so it must run before they are moved or reordered
        // beyond recognition; forgetting it would chain the next primitive's vertices to this
        // one's.
        for (const Key& key : vertices)
            head[key.v] = 0;
        next.clear();
    }
};

// A number for each vertex, NONE while unset, shared by the primitives:
// each use puts back the entries it set, in time of its own size rather
// than the model's.
struct Numbering {
    // Whoever sets entries must put them back to NONE before the next user calls prepare(), which
    // doesn't look at entries already there.
    std::vector<uint32_t> of;

    uint32_t* prepare(size_t vertices)
    {
        // The pointer returned is good until a later call asks for more vertices, as growing may
        // move the array.
        if (of.size() < vertices)
            of.resize(vertices, NONE);
        return of.data();
    }
};

struct Geometry {
    const TarnModel* model;
    // Either the model's normals or its facet normals. Code that has to know compares this pointer
    // with model->normals, since the two are indexed by different fields of a triangle.
    const float* normals; // the normals written, or null
    unsigned int normalcount;
    bool texcoords;
    bool notFinite = false;
};

bool usableNormal(const Geometry* g, uint32_t n)
{
    // Numbers start at 1, so entry 0 of the array is never a normal. Checking here also keeps
    // normalOf() from reading outside it, as collectGroups() looks only at positions.
    if (n == 0 || n > g->normalcount)
        return false;
    const float* p = g->normals + 3 * size_t(n);
    // The squared length is enough for the test. It rejects zero vectors, NaN and infinity, and
    // also finite values whose squares overflow or vanish in a float.
    float length = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
    return length > 0 && std::isfinite(length);
}

void facetNormal(const TarnModel* model, const TarnTriangle* t, float n[3])
{
    const float* a = model->vertices + 3 * size_t(t->vertexidx[0]);
    const float* b = model->vertices + 3 * size_t(t->vertexidx[1]);
    const float* c = model->vertices + 3 * size_t(t->vertexidx[2]);
    float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    float w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    // The cross product of the edges from the first corner, not yet of unit length. Corners
    // (0,0,0), (1,0,0), (0,1,0) give (0, 0, 1), so counter-clockwise triangles face the viewer.
    n[0] = u[1] * w[2] - u[2] * w[1];
    n[1] = u[2] * w[0] - u[0] * w[2];
    n[2] = u[0] * w[1] - u[1] * w[0];
}

// A unit normal for the key; +z when there is none.
void normalOf(const Geometry* g, const Key& key, float out[3])
{
    if (key.n & FALLBACK)
        facetNormal(g->model, &g->model->triangles[key.n & 0xffffffffu], out);
    else
        memcpy(out, g->normals + 3 * size_t(key.n), sizeof(float) * 3);
    // In doubles, so that squaring a very large or very small component neither overflows nor
    // vanishes.
    double length =
        std::sqrt(double(out[0]) * out[0] + double(out[1]) * out[1] + double(out[2]) * out[2]);
    // Written as a negation so that NaN lands here as well. A triangle without area has no
    // direction of its own, and glTF requires normals of unit length, so some valid vector has to
    // be written.
    if (!(length > 0) || !std::isfinite(length)) {
        out[0] = out[1] = 0;
        out[2] = 1;
        return;
    }
    for (int k = 0; k < 3; ++k)
        out[k] = float(out[k] / length);
}

const unsigned int CACHE_SIZE = 16;
const size_t CACHE_BLOCK = 65536; // triangles

// Numbers the vertices of indices[start, end) that have none yet in order of
// first use, (*before)[i] being what vertex i was numbered, and renumbers
// the corners so.
void numberInOrder(uint32_t* indices, size_t start, size_t end, uint32_t* number,
                   std::vector<uint32_t>* before)
{
    // For corners 7, 3, 7 with nothing numbered yet, vertex 7 becomes 0 and vertex 3 becomes 1;
    // the corners turn into 0, 1, 0 and before holds 7, 3. Numbers go on from the current size of
    // before, so several ranges can be passed in turn with the same tables.
    for (size_t c = start; c < end; ++c) {
        uint32_t v = indices[c];
        if (number[v] == NONE) {
            number[v] = uint32_t(before->size());
            before->push_back(v);
        }
        indices[c] = number[v];
    }
}

// Orders vertices numbered from 0 in order of first use for drawing: the
// triangles for the vertex cache a block of CACHE_BLOCK at a time, in the
// file's order, then the vertices numbered again in order of first use, so
// that they are fetched from memory in the order the triangles name them;
// (*before)[i] is what vertex i was numbered. Each block's vertices are
// numbered from 0 for the walk: one about a block jumps about memory that
// stays in the processor's cache, where one about the whole mesh would
// wait on main memory at every step. A block whose corners share no vertex
// keeps its order, as the walk would leave it.
void orderVertices(std::vector<uint32_t>* indices, size_t vertexCount, Numbering numbering[2],
                   std::vector<uint32_t>* before)
{
    // number goes from old to final vertex numbers and before goes back again. Both tables of
    // numbering must hold only NONE on entry, which is also the state this function leaves them
    // in.
    uint32_t* io = indices->data();
    size_t corners = indices->size();
    before->clear();
    before->reserve(vertexCount);
    uint32_t* number = numbering[0].prepare(vertexCount);
    // Up to 196608 corners the mesh counts as one block, and the numbering within a block would
    // gain nothing.
    if (corners <= 3 * CACHE_BLOCK) {
        std::vector<uint32_t> ordered(corners);
        meshopt_optimizeVertexCacheFifo(ordered.data(), io, corners, vertexCount, CACHE_SIZE);
        indices->swap(ordered);
        numberInOrder(indices->data(), 0, corners, number, before);
    } else {
        uint32_t* blockNumber = numbering[1].prepare(vertexCount);
        std::vector<uint32_t> global, block, numbered;
        for (size_t start = 0; start < corners; start += 3 * CACHE_BLOCK) {
            size_t end = std::min(corners, start + 3 * CACHE_BLOCK);
            global.clear();
            block.resize(end - start);
            // Gives the block's vertices numbers of their own, from 0 up, with global leading back
            // to the mesh's numbers. The size of global is then the vertex count the cache walk
            // gets.
            for (size_t c = start; c < end; ++c) {
                uint32_t v = io[c];
                if (blockNumber[v] == NONE) {
                    blockNumber[v] = uint32_t(global.size());
                    global.push_back(v);
                }
                block[c - start] = blockNumber[v];
            }
            // Only the entries this block set are put back, so the cost follows the block's size
            // and not the mesh's.
            for (uint32_t v : global)
                blockNumber[v] = NONE;
            // Each corner then has its own vertex. io still holds the mesh's numbers for this
            // range, as the walk hasn't written to it, so it can be numbered directly.
            if (global.size() == block.size()) {
                numberInOrder(io, start, end, number, before);
                continue;
            }
            // Writes the reordered triangles over the block's range in io, but in the block's
            // numbers: until the loop below has passed, these corners must not be read as the
            // mesh's vertices.
            meshopt_optimizeVertexCacheFifo(io + start, block.data(), block.size(), global.size(),
                                            CACHE_SIZE);
            // The final numbers by the block's, each looked up in the
            // mesh-sized table once rather than at every corner.
            numbered.assign(global.size(), NONE);
            for (size_t c = start; c < end; ++c) {
                uint32_t b = io[c];
                // First use within the block. The vertex may already have a final number from an
                // earlier block, so number is asked before a new one is given.
                if (numbered[b] == NONE) {
                    uint32_t v = global[b];
                    if (number[v] == NONE) {
                        number[v] = uint32_t(before->size());
                        before->push_back(v);
                    }
                    numbered[b] = number[v];
                }
                io[c] = numbered[b];
            }
        }
    }
    // before lists precisely the vertices that were numbered, so this restores the shared table
    // for the next primitive.
    for (uint32_t v : *before)
        number[v] = NONE;
}

// The bounds of the primitive's positions. They are gathered again as
// they are written rather than kept, which would take fresh pages for a
// copy of them all.
void measurePrimitive(Geometry* g, Primitive* p)
{
    const float* vertices = g->model->vertices;
    float min[3] = {INFINITY, INFINITY, INFINITY}, max[3] = {-INFINITY, -INFINITY, -INFINITY};
    bool notFinite = false;
    for (uint32_t position : p->positionOf) {
        const float* v = vertices + 3 * size_t(position);
        for (int k = 0; k < 3; ++k) {
            // The same replacement by 0 that putGeometry() makes, so the bounds describe the
            // values that end up in the buffer and not the model's.
            float c = finite(v[k], &notFinite);
            min[k] = std::min(min[k], c);
            max[k] = std::max(max[k], c);
        }
    }
    memcpy(p->min, min, sizeof min);
    memcpy(p->max, max, sizeof max);
    g->notFinite = g->notFinite || notFinite;
}

void positionsOfKeys(Primitive* p)
{
    p->positionOf.resize(p->keys.size());
    for (size_t i = 0; i < p->keys.size(); ++i)
        p->positionOf[i] = p->keys[i].v;
}

// Lines and points: their corners in order, without normals.
void buildElementPrimitive(Geometry* g, Primitive* p, bool textured, VertexTable* table)
{
    const TarnModel* model = g->model;
    const unsigned int* texcoords = g->texcoords ? model->elementtexcoords : nullptr;
    p->normals = false;
    p->texcoords = g->texcoords && textured;
    // Subtracting 1 without a sign turns the "none" of 0 into the largest number, so a single
    // comparison rejects both 0 and numbers that are too large. One usable coordinate is enough
    // for the primitive to get the attribute.
    for (size_t i = 0; texcoords && i < p->corners.size() && !p->texcoords; ++i)
        p->texcoords = texcoords[p->corners[i]] - 1u < model->texcoordcount;
    table->prepare(size_t(model->vertexcount) + 1);
    p->indices.resize(p->corners.size());
    for (size_t i = 0; i < p->corners.size(); ++i) {
        uint32_t c = p->corners[i];
        // The normal stays 0 for each key, so two corners at one position merge whenever their
        // texture coordinates agree.
        Key key = {model->elementvertices[c], 0, 0};
        if (p->texcoords && texcoords && texcoords[c] - 1u < model->texcoordcount)
            key.t = texcoords[c];
        p->indices[i] = table->find(&p->keys, key);
    }
    table->clear(p->keys);
    // Swapping with an empty vector really gives the memory back, which clear() would not. The
    // corners are not needed any more once the indices exist.
    std::vector<uint32_t>().swap(p->corners);
    positionsOfKeys(p);
    measurePrimitive(g, p);
}

void buildPrimitive(Geometry* g, Primitive* p, bool textured, bool fileOrder, VertexTable* table,
                    Numbering numbering[2])
{
    const TarnModel* model = g->model;
    if (p->mode != 4) {
        buildElementPrimitive(g, p, textured, table);
        return;
    }
    // Normals are written when at least one corner has a usable one; the others then get their
    // facet's. If none has, the attribute is left out, and a glTF viewer computes flat normals
    // itself.
    p->normals = false;
    if (g->normals)
        for (size_t i = 0; i < p->triangleCount; ++i) {
            const TarnTriangle* tri = &model->triangles[p->triangleList[i]];
            // Smooth normals are numbered per corner and facet normals per triangle; a null idx
            // marks the second case.
            const unsigned int* idx = g->normals == model->normals ? tri->normalidx : nullptr;
            for (int k = 0; k < 3 && !p->normals; ++k)
                p->normals = usableNormal(g, idx ? idx[k] : tri->facetnormidx);
            if (p->normals)
                break;
        }
    p->texcoords = false;
    // A primitive with a texture gets coordinates even if no corner has a usable one, since its
    // material refers to them. Without a texture they are written only when there is something to
    // write.
    if (g->texcoords) {
        p->texcoords = textured;
        for (size_t i = 0; i < p->triangleCount && !p->texcoords; ++i)
            for (int k = 0; k < 3; ++k)
                p->texcoords =
                    p->texcoords ||
                    model->triangles[p->triangleList[i]].texcoordidx[k] - 1u < model->texcoordcount;
    }

    size_t corners = p->triangleCount * 3;
    bool reorder = !fileOrder && corners <= UINT32_MAX;
    p->indices.resize(corners);
    if (!p->normals && !p->texcoords) {
        // A vertex is its position: numbered in order of first use.
        uint32_t* number = numbering[0].prepare(size_t(model->vertexcount) + 1);
        std::vector<uint32_t>& positionOf = p->positionOf;
        // There can be no more vertices than corners, nor more than the model has positions, so
        // the smaller of the two avoids both growing and waste.
        positionOf.reserve(std::min(corners, size_t(model->vertexcount)));
        uint32_t* out = p->indices.data();
        for (size_t i = 0; i < p->triangleCount; ++i) {
            const unsigned int* v = model->triangles[p->triangleList[i]].vertexidx;
            for (int k = 0; k < 3; ++k) {
                if (number[v[k]] == NONE) {
                    number[v[k]] = uint32_t(positionOf.size());
                    positionOf.push_back(v[k]);
                }
                *out++ = number[v[k]];
            }
        }
        // Has to come before orderVertices(), which uses the same table and expects it to be
        // unset.
        for (uint32_t v : positionOf)
            number[v] = NONE;
        // triangleList may point into this very vector, so it is cleared along with it.
        // triangleCount stays, but the list can't be walked any more.
        std::vector<uint32_t>().swap(p->triangles);
        p->triangleList = nullptr;
        if (reorder && positionOf.size() < corners) {
            std::vector<uint32_t> before;
            orderVertices(&p->indices, positionOf.size(), numbering, &before);
            // before[i] is the old number of new vertex i, so the positions are gathered through
            // it. Indices and positions must change together, or the triangles would name the
            // wrong points.
            std::vector<uint32_t> reordered(before.size());
            for (size_t i = 0; i < before.size(); ++i)
                reordered[i] = positionOf[before[i]];
            positionOf.swap(reordered);
        }
        measurePrimitive(g, p);
        return;
    }

    table->prepare(size_t(model->vertexcount) + 1);
    // Room for a vertex per corner, as flat normals give: the pages of what
    // a shared model leaves unused are never touched, and growing would copy.
    p->keys.reserve(corners);
    table->next.reserve(corners);
    bool smooth = g->normals == model->normals;
    for (size_t i = 0; i < p->triangleCount; ++i) {
        uint32_t t = p->triangleList[i];
        const TarnTriangle* tri = &model->triangles[t];
        for (int k = 0; k < 3; ++k) {
            Key key = {tri->vertexidx[k], 0, 0};
            if (p->texcoords && tri->texcoordidx[k] - 1u < model->texcoordcount)
                key.t = tri->texcoordidx[k];
            if (p->normals) {
                // An unusable number is replaced by the triangle's own facet normal, marked with
                // FALLBACK. For triangle 12 the key holds 2^32 + 12, and normalOf() takes the 12
                // back out of the low bits.
                uint32_t n = smooth ? tri->normalidx[k] : tri->facetnormidx;
                key.n = usableNormal(g, n) ? n : FALLBACK | t;
            }
            p->indices[3 * i + k] = table->find(&p->keys, key);
        }
    }
    // While the keys are still in the table's order and none has been dropped; the table is ready
    // for the next primitive from here on.
    table->clear(p->keys);
    std::vector<uint32_t>().swap(p->triangles);
    p->triangleList = nullptr;
    // Vertices that no two corners share are fetched once each, in order,
    // whatever the order of the triangles: there is nothing to reorder.
    if (reorder && p->keys.size() < corners) {
        std::vector<uint32_t> before;
        orderVertices(&p->indices, p->keys.size(), numbering, &before);
        std::vector<Key> keys(before.size());
        for (size_t i = 0; i < before.size(); ++i)
            keys[i] = p->keys[before[i]];
        p->keys.swap(keys);
    }
    positionsOfKeys(p);
    measurePrimitive(g, p);
}

// ---- The binary buffer -------------------------------------------------

// Where the buffer's bytes go: straight into the file, or as base64 text.
struct Sink {
    Output* out;
    bool base64;
    // Up to two bytes that don't fill a group of three yet. They wait for the next call, so that
    // one base64 text runs on across all pieces, with no "=" in the middle.
    unsigned char carry[3];
    int carried = 0;
    // Counts the bytes of the buffer, not the characters of the base64 text, because pad() has to
    // follow the offsets given by layOutBuffer().
    uint64_t written = 0;

    void putBase64(const unsigned char* b, int n)
    {
        static const char digits[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // Three bytes become four digits of six bits. With fewer, the missing bits are 0 and "="
        // fills up: the single byte 0x4d gives "TQ==". b[1] and b[2] are not read when n doesn't
        // cover them.
        char text[4] = {digits[b[0] >> 2], digits[(b[0] & 3) << 4 | (n > 1 ? b[1] >> 4 : 0)],
                        n > 1 ? digits[(b[1] & 15) << 2 | (n > 2 ? b[2] >> 6 : 0)] : '=',
                        n > 2 ? digits[b[2] & 63] : '='};
        put(out, text, 4);
    }
    void bytes(const void* data, size_t size)
    {
        written += size;
        if (!base64 && size >= OUTPUT_BUFFER_SIZE) {
            // Straight to the file rather than copied through the buffer.
            outputFlush(out);
            // The flush above keeps the bytes in order. After a first error nothing more is
            // written; the error stays in out, where finishFile() finds it.
            if (!out->error)
                out->error = replaceWrite(&out->file, static_cast<const char*>(data), size);
            return;
        }
        if (!base64) {
            put(out, static_cast<const char*>(data), size);
            return;
        }
        const unsigned char* p = static_cast<const unsigned char*>(data);
        while (size) {
            carry[carried++] = *p++;
            --size;
            if (carried == 3) {
                putBase64(carry, 3);
                carried = 0;
            }
        }
    }
    void finish()
    {
        // To be called once, after the last byte, since "=" ends a base64 text.
        if (base64 && carried)
            putBase64(carry, carried);
        carried = 0;
    }
    void pad()
    {
        static const unsigned char zeros[4] = {0, 0, 0, 0};
        if (written % 4)
            bytes(zeros, 4 - written % 4);
    }
};

// Rounds up to a multiple of 4, as 10 to 12, while 12 stays 12. This is what Sink::pad() does to
// the bytes, so that offsets planned and written agree.
uint64_t padded(uint64_t size)
{
    return (size + 3) & ~uint64_t(3);
}

// Streams the primitives' attributes and indices in the layout planned.
void putGeometry(Sink* sink, Geometry* g, const std::vector<Primitive>& primitives)
{
    // The order here has to match layOutBuffer(): indices, positions, normals, texture
    // coordinates, colours, primitive by primitive. Nothing compares the two, so a difference
    // would shift all later data against its buffer views.
    const TarnModel* model = g->model;
    const size_t BATCH = 4096;
    float values[BATCH * 3];
    for (const Primitive& p : primitives) {
        size_t count = p.vertexCount();
        // Up to 65535 vertices the largest index is 65534, which leaves out 65535, a value glTF
        // doesn't allow as a 16-bit index. The same limit stands in layOutBuffer() and
        // putAccessorsAndViews() and must be changed in all three.
        if (count <= 65535) {
            uint16_t small[BATCH];
            for (size_t i = 0; i < p.indices.size(); i += BATCH) {
                size_t n = std::min(BATCH, p.indices.size() - i);
                for (size_t j = 0; j < n; ++j)
                    small[j] = uint16_t(p.indices[i + j]);
                sink->bytes(small, n * 2);
            }
        } else {
            sink->bytes(p.indices.data(), p.indices.size() * 4);
        }
        // An odd number of 16-bit indices ends off a multiple of 4. The attributes that follow are
        // made of whole floats, so they need no padding of their own.
        sink->pad();
        for (size_t i = 0; i < count; i += BATCH) {
            size_t n = std::min(BATCH, count - i);
            for (size_t j = 0; j < n; ++j) {
                const float* v = model->vertices + 3 * size_t(p.positionOf[i + j]);
                for (int k = 0; k < 3; ++k)
                    values[3 * j + k] = finite(v[k], &g->notFinite);
            }
            sink->bytes(values, n * 12);
        }
        if (p.normals)
            for (size_t i = 0; i < count; i += BATCH) {
                size_t n = std::min(BATCH, count - i);
                for (size_t j = 0; j < n; ++j)
                    normalOf(g, p.keys[i + j], values + 3 * j);
                sink->bytes(values, n * 12);
            }
        if (p.texcoords)
            for (size_t i = 0; i < count; i += BATCH) {
                size_t n = std::min(BATCH, count - i);
                for (size_t j = 0; j < n; ++j) {
                    uint32_t t = p.keys[i + j].t;
                    const float* uv = model->texcoords + 2 * size_t(t);
                    values[2 * j] = t ? finite(uv[0], &g->notFinite) : 0.0f;
                    // glTF counts v downwards from the top of the image, hence the 1 - v. A corner
                    // without a coordinate counts as (0, 0) in the model's terms and is written as
                    // (0, 1). Entry 0 of the array is never read.
                    values[2 * j + 1] = 1.0f - (t ? finite(uv[1], &g->notFinite) : 0.0f);
                }
                sink->bytes(values, n * 8);
            }
        if (model->colors)
            for (size_t i = 0; i < count; i += BATCH) {
                size_t n = std::min(BATCH, count - i);
                for (size_t j = 0; j < n; ++j) {
                    const float* c = model->colors + 3 * size_t(p.positionOf[i + j]);
                    for (int k = 0; k < 3; ++k)
                        values[3 * j + k] = clamp01(c[k]);
                }
                sink->bytes(values, n * 12);
            }
    }
}

// ---- The writer --------------------------------------------------------

struct BufferView {
    // In bytes from the start of the buffer; the length leaves out the padding that may follow.
    uint64_t offset, length;
    uint32_t target; // 0: none (an image)
};

bool endsWithGLB(const char* path)
{
    size_t length = strlen(path);
    return length >= 4 && strcasecmp(path + length - 4, ".glb") == 0;
}

// Percent-encodes what a URI reference can't hold as it is.
std::string uriOf(const std::string& name)
{
    std::string uri;
    for (unsigned char c : name) {
        // Letters, digits and these four marks can stand in a URI unchanged. Every other byte is
        // encoded by itself, so a space becomes "%20" and a two-byte UTF-8 letter becomes two
        // escapes.
        if (isalnum(c) || strchr("-._~", c)) {
            uri += char(c);
        } else {
            char escape[4];
            snprintf(escape, sizeof escape, "%%%02X", c);
            uri += escape;
        }
    }
    return uri;
}

struct Files {
    // A pointer to an entry is good only until the next openFile(), since adding one may move them
    // all.
    std::vector<Output> outputs; // opened, in the order they are put in place
    ~Files()
    {
        // Runs on success, on failure and when an exception passes, so no way out of writeFiles()
        // leaves its files held.
        for (Output& out : outputs) {
            outputDiscard(&out);
            outputRelease(&out);
        }
    }
};

// Opens the file; false with the failure recorded.
bool openFile(Files* files, const std::string& path, Report* report)
{
    files->outputs.emplace_back();
    Output* out = &files->outputs.back();
    int error = outputOpen(out, path.c_str());
    if (error) {
        // An output that never opened must not reach the destructor's clean-up.
        files->outputs.pop_back();
        report->failure = format("can't open \"%s\" to write: %s", path.c_str(), strerror(error));
        return false;
    }
    return true;
}

bool finishFile(Output* out, Report* report)
{
    if (outputFinish(out))
        return true;
    report->failure = format("can't write \"%s\": %s", out->path, strerror(out->error));
    return false;
}

unsigned int modeToWrite(const TarnModel* model, unsigned int mode, Report* report)
{
    if (mode == TARN_GLTF_HELD) {
        // Takes whatever the model holds. Smooth normals go before facet normals, as a vertex has
        // room for one normal only, and without either the mode starts at 0.
        mode = model->normals ? MODEL_SMOOTH : model->facetnorms ? MODEL_FLAT : 0u;
        if (model->texcoords)
            mode |= MODEL_TEXTURE;
        if (model->materials)
            mode |= MODEL_MATERIAL;
        return mode;
    }
    TarnModeWarnings warnings;
    mode = tarnServableMode(model, mode, TARN_FOR_WRITING, &warnings);
    // The lines come worded for the OBJ writer. Its prefix, 24 characters without the terminating
    // zero, is skipped, and the last two characters are cut off as well, so this depends on the
    // shape of those lines.
    const size_t prefix = sizeof "tarnWriteOBJ() warning: " - 1;
    for (unsigned int i = 0; i < warnings.count; ++i) {
        std::string line = warnings.lines[i] + prefix;
        warn(report, line.substr(0, line.size() - 2));
    }
    return mode;
}

// What one write works out before any file is opened.
struct Plan {
    const TarnModel* model;
    bool binary, embed, doubleSided;
    std::vector<const TarnGroup*> groups; // in file order
    // Held in the plan because a MaterialOut may point at it until the JSON is written.
    TarnMaterial fallback;                // for triangles without a material
    Library lib;
    std::vector<MaterialOut> materials;
    std::vector<Primitive> primitives;
    Geometry geometry;
    std::vector<BufferView> views;
    std::vector<size_t> imageViews; // the embedded images' views
    uint64_t size = 0;              // of the buffer
};

// The groups in file order, their triangles checked; false with the failure.
bool collectGroups(Plan* plan, Report* report)
{
    const TarnModel* model = plan->model;
    plan->groups = groupsInFileOrder(model);
    for (const TarnGroup* group : plan->groups)
        for (unsigned int i = 0; i < group->trianglecount; ++i) {
            uint32_t t = group->triangleidx[i];
            // Later steps index the model's arrays with these numbers unchecked, so this has to
            // pass before anything else is built. Triangles are numbered from 0 here, while the
            // message counts them from 1.
            if (t >= model->trianglecount) {
                report->failure = format("group \"%s\" names triangle %u, the model has %u",
                                         group->name ? group->name : "", t, model->trianglecount);
                return false;
            }
            for (int k = 0; k < 3; ++k) {
                unsigned int v = model->triangles[t].vertexidx[k];
                if (v == 0 || v > model->vertexcount) {
                    report->failure = format("triangle %u names position %u, the model has %u",
                                             t + 1, v, model->vertexcount);
                    return false;
                }
            }
        }
    const TarnElement* kinds[2] = {model->lines, model->points};
    const unsigned int counts[2] = {model->linecount, model->pointcount};
    for (int kind = 0; kind < 2; ++kind)
        for (unsigned int i = 0; kinds[kind] && i < counts[kind]; ++i) {
            const TarnElement& e = kinds[kind][i];
            const char* what = kind ? "points" : "polyline";
            // Subtracting first avoids an overflow that first + count could have. With 10 corners
            // and first = 8, a count of 3 exceeds the 2 that are left and is refused. Having
            // passed, first + count is a valid end for the loop below.
            if (!model->elementvertices || e.first > model->elementcornercount ||
                e.count > model->elementcornercount - e.first) {
                report->failure = format("%s %u names corners beyond the model's %u", what, i + 1,
                                         model->elementcornercount);
                return false;
            }
            for (unsigned int c = e.first; c < e.first + e.count; ++c) {
                unsigned int v = model->elementvertices[c];
                if (v == 0 || v > model->vertexcount) {
                    report->failure = format("%s %u names position %u, the model has %u", what,
                                             i + 1, v, model->vertexcount);
                    return false;
                }
            }
        }
    return true;
}

// The reader's material 0, "default", with its start values.
void setDefaultMaterial(TarnMaterial* m)
{
    setMaterialStart(m);
    m->name = const_cast<char*>("default");
}

// One primitive per group and material, and the materials (with their
// images) in order of first use.
void collectPrimitives(Plan* plan, unsigned int mode, Report* report)
{
    const TarnModel* model = plan->model;
    // Without materials in the mode, or in the model, every triangle goes to number 0, which then
    // stands for the plan's fallback material.
    bool withMaterials = (mode & MODEL_MATERIAL) && model->materials && model->materialcount;
    setDefaultMaterial(&plan->fallback);
    LeftOutCounts left;
    // From the model's materials to the written ones, -1 while unused. A material that no
    // triangle, line or point uses is never prepared, so its images aren't read either.
    std::vector<int> writtenMaterial(withMaterials ? model->materialcount : 1, -1);
    std::vector<Primitive>& primitives = plan->primitives;
    for (unsigned int g = 0; g < plan->groups.size(); ++g) {
        const TarnGroup* group = plan->groups[g];
        bool perTriangle = trianglesCarryMaterials(model, group);
        size_t first = primitives.size();
        auto materialAt = [&](unsigned int i) {
            unsigned int m =
                withMaterials ? materialOf(model, group, group->triangleidx[i], perTriangle) : 0;
            // A material number beyond the model's is drawn with material 0 rather than refused.
            return m < (withMaterials ? model->materialcount : 1) ? m : 0;
        };
        // Runs of triangles of one material, as files give them.
        for (unsigned int i = 0, end; i < group->trianglecount; i = end) {
            unsigned int m = materialAt(i);
            for (end = i + 1; end < group->trianglecount && materialAt(end) == m; ++end) {
            }
            if (writtenMaterial[m] < 0) {
                const TarnMaterial* source = withMaterials ? &model->materials[m] : &plan->fallback;
                plan->materials.push_back(prepareMaterial(&plan->lib, source, &left, report));
                writtenMaterial[m] = int(plan->materials.size() - 1);
            }
            unsigned int written = unsigned(writtenMaterial[m]);
            // Searches only the primitives this group has added, from first on. Runs of the same
            // material that lie apart in the group thus end up in one primitive, while another
            // group always starts its own.
            size_t p = first;
            while (p < primitives.size() && primitives[p].material != written)
                ++p;
            if (p == primitives.size()) {
                primitives.emplace_back();
                primitives[p].group = g;
                primitives[p].material = written;
            }
            Primitive& primitive = primitives[p];
            // One run covers the whole group, so its list can be borrowed without a copy. No other
            // run of this group can follow, so a borrowed list is never added to.
            if (i == 0 && end == group->trianglecount) {
                primitive.triangleList = group->triangleidx;
                primitive.triangleCount = end;
            } else {
                primitive.triangles.insert(primitive.triangles.end(), group->triangleidx + i,
                                           group->triangleidx + end);
            }
        }
        // The group's polylines as LINES, two corners a segment, and its
        // points as POINTS: one primitive of each kind per material.
        const TarnElement* kinds[2] = {model->lines, model->points};
        const unsigned int counts[2] = {model->linecount, model->pointcount};
        for (int kind = 0; kind < 2; ++kind)
            for (unsigned int i = 0; kinds[kind] && i < counts[kind]; ++i) {
                const TarnElement& e = kinds[kind][i];
                // Elements name their group by its place in file order, the same order as
                // plan->groups. Each group goes through all elements to find its own.
                if (e.group != g)
                    continue;
                unsigned int m =
                    withMaterials && e.material < model->materialcount ? e.material : 0;
                if (writtenMaterial[m] < 0) {
                    const TarnMaterial* source =
                        withMaterials ? &model->materials[m] : &plan->fallback;
                    plan->materials.push_back(prepareMaterial(&plan->lib, source, &left, report));
                    writtenMaterial[m] = int(plan->materials.size() - 1);
                }
                unsigned int written = unsigned(writtenMaterial[m]);
                uint32_t drawing = kind ? 0 : 1;
                size_t p = first;
                // The mode has to match too: triangles, lines and points can't share a primitive
                // even when they share a material.
                while (p < primitives.size() &&
                       (primitives[p].material != written || primitives[p].mode != drawing))
                    ++p;
                if (p == primitives.size()) {
                    primitives.emplace_back();
                    primitives[p].group = g;
                    primitives[p].material = written;
                    primitives[p].mode = drawing;
                }
                std::vector<uint32_t>& corners = primitives[p].corners;
                if (kind)
                    for (unsigned int c = e.first; c < e.first + e.count; ++c)
                        corners.push_back(c);
                else
                    for (unsigned int c = e.first; c + 1 < e.first + e.count; ++c) {
                        corners.push_back(c);
                        corners.push_back(c + 1);
                    }
            }
    }
    // Done last, because adding to a triangles vector can move its contents and leave an earlier
    // pointer dangling.
    for (Primitive& p : primitives)
        if (!p.triangleList) {
            p.triangleList = p.triangles.data();
            p.triangleCount = p.triangles.size();
        }
    left.deliver(report);
}

void buildGeometry(Plan* plan, unsigned int mode, bool fileOrder, Report* report)
{
    const TarnModel* model = plan->model;
    Geometry& geometry = plan->geometry;
    geometry.model = model;
    geometry.normals = nullptr;
    geometry.normalcount = 0;
    // Smooth normals win when the mode has both bits. geometry.normals stays null when neither is
    // set, and buildPrimitive() then skips normals altogether.
    if (mode & MODEL_SMOOTH) {
        geometry.normals = model->normals;
        geometry.normalcount = model->normalcount;
    } else if (mode & MODEL_FLAT) {
        geometry.normals = model->facetnorms;
        geometry.normalcount = model->facetnormcount;
    }
    geometry.texcoords = (mode & MODEL_TEXTURE) != 0;
    // Shared by all primitives, so that the tables sized to the whole model are set up once and
    // not for each of many small groups.
    VertexTable table;
    Numbering numbering[2];
    for (Primitive& p : plan->primitives) {
        const MaterialOut& m = plan->materials[p.material];
        bool textured = m.base.texture >= 0 || m.emissive.texture >= 0 || m.normal.texture >= 0;
        buildPrimitive(&geometry, &p, textured, fileOrder, &table, numbering);
    }
    if (geometry.notFinite)
        warn(report, "numbers that are not finite: written as 0");
}

// The buffer's layout: each primitive's indices and attributes, then the
// images when they are embedded.
void layOutBuffer(Plan* plan)
{
    // Each view starts where the last one ended after rounding up to 4 bytes. An index view of 10
    // bytes at offset 0 leaves the next at 12, while its own length stays 10. The index returned
    // is what the JSON refers to.
    auto addView = [plan](uint64_t length, uint32_t target) {
        plan->views.push_back({plan->size, length, target});
        plan->size = padded(plan->size + length);
        return size_t(plan->views.size() - 1);
    };
    for (Primitive& p : plan->primitives) {
        size_t count = p.vertexCount();
        p.indexView = addView(p.indices.size() * (count <= 65535 ? 2 : 4), GL_ELEMENT_ARRAY_BUFFER);
        p.positionView = addView(count * 12, GL_ARRAY_BUFFER);
        // 0 is also the number of a real view, so it doesn't mark a missing attribute; readers
        // have to look at normals, texcoords and the model's colours first.
        p.normalView = p.normals ? addView(count * 12, GL_ARRAY_BUFFER) : 0;
        p.texcoordView = p.texcoords ? addView(count * 8, GL_ARRAY_BUFFER) : 0;
        p.colorView = plan->model->colors ? addView(count * 12, GL_ARRAY_BUFFER) : 0;
    }
    // Embedded images follow all the geometry, in the order of lib.images, as writeFiles() streams
    // them. Images written to files of their own take no room in the buffer.
    if (plan->embed)
        for (const ImageData& image : plan->lib.images)
            plan->imageViews.push_back(addView(image.bytes.size(), 0));
}

void putExtensionsUsed(Json* json, const Plan& plan)
{
    bool transform = false, unlit = false;
    for (const MaterialOut& m : plan.materials) {
        transform = transform || usesTransform(m.base) || usesTransform(m.emissive) ||
                    usesTransform(m.normal);
        unlit = unlit || m.source->optics.illum == 0;
    }
    // glTF wants each extension in use listed, but allows no empty list, so without any the key is
    // left out.
    if (!transform && !unlit)
        return;
    json->raw(",\"extensionsUsed\":[");
    if (transform)
        json->raw(unlit ? "\"KHR_texture_transform\"," : "\"KHR_texture_transform\"");
    if (unlit)
        json->raw("\"KHR_materials_unlit\"");
    json->raw("]");
}

// The scene, and one node and mesh for each group with primitives.
void putNodesAndMeshes(Json* json, const Plan& plan)
{
    const std::vector<Primitive>& primitives = plan.primitives;
    // Relies on the primitives of a group standing next to each other, as collectPrimitives() adds
    // them. A group without any gets no node, so place i here isn't the group's number.
    std::vector<unsigned int> meshGroups;
    for (const Primitive& p : primitives)
        if (meshGroups.empty() || meshGroups.back() != p.group)
            meshGroups.push_back(p.group);
    json->raw(",\"scene\":0,\"scenes\":[{");
    // Arrays in glTF may not be empty, so a model with nothing to draw gets a bare scene.
    if (!meshGroups.empty()) {
        json->raw("\"nodes\":[");
        for (size_t i = 0; i < meshGroups.size(); ++i) {
            if (i)
                json->raw(",");
            json->integer(i);
        }
        json->raw("]");
    }
    json->raw("}]");
    if (meshGroups.empty())
        return;
    json->raw(",\"nodes\":[");
    for (size_t i = 0; i < meshGroups.size(); ++i) {
        json->raw(i ? ",{\"name\":" : "{\"name\":");
        const char* name = plan.groups[meshGroups[i]]->name;
        json->string(name ? name : "");
        json->raw(",\"mesh\":");
        json->integer(i);
        json->raw("}");
    }
    json->raw("],\"meshes\":[");
    // Both run on across the meshes. Accessor numbers are counted rather than looked up, so the
    // order has to be that of putAccessorsAndViews().
    size_t accessor = 0, p = 0;
    for (size_t i = 0; i < meshGroups.size(); ++i) {
        json->raw(i ? ",{\"name\":" : "{\"name\":");
        const char* name = plan.groups[meshGroups[i]]->name;
        json->string(name ? name : "");
        json->raw(",\"primitives\":[");
        for (bool firstPrimitive = true;
             p < primitives.size() && primitives[p].group == meshGroups[i];
             ++p, firstPrimitive = false) {
            const Primitive& prim = primitives[p];
            json->raw(firstPrimitive ? "{\"attributes\":{\"POSITION\":"
                                     : ",{\"attributes\":{\"POSITION\":");
            // The index accessor comes first although the JSON names it last. A first primitive
            // with normals only takes 0 for indices, 1 for positions and 2 for normals, and the
            // next one starts at 3.
            size_t indices = accessor++;
            json->integer(accessor++);
            if (prim.normals) {
                json->raw(",\"NORMAL\":");
                json->integer(accessor++);
            }
            if (prim.texcoords) {
                json->raw(",\"TEXCOORD_0\":");
                json->integer(accessor++);
            }
            if (plan.model->colors) {
                json->raw(",\"COLOR_0\":");
                json->integer(accessor++);
            }
            json->raw("},\"indices\":");
            json->integer(indices);
            json->raw(",\"material\":");
            json->integer(prim.material);
            if (prim.mode != 4) {
                json->raw(",\"mode\":");
                json->integer(prim.mode);
            }
            json->raw("}");
        }
        json->raw("]}");
    }
    json->raw("]");
}

void putMaterialsAndImages(Json* json, const Plan& plan)
{
    const Library& lib = plan.lib;
    if (!plan.materials.empty()) {
        json->raw(",\"materials\":[");
        for (size_t i = 0; i < plan.materials.size(); ++i) {
            if (i)
                json->raw(",");
            putMaterial(json, plan.materials[i], plan.doubleSided);
        }
        json->raw("]");
    }
    if (!lib.textures.empty()) {
        // Sampler 0 repeats when any texture does; clamped textures take the other.
        bool repeat = false, clamp = false;
        for (const auto& texture : lib.textures)
            (texture.second ? clamp : repeat) = true;
        json->raw(",\"textures\":[");
        for (size_t i = 0; i < lib.textures.size(); ++i) {
            json->raw(i ? ",{\"sampler\":" : "{\"sampler\":");
            // With both kinds in use, repeating textures take sampler 0 and clamped ones 1. When
            // all are clamped there is a single sampler, the clamping one, and its number is 0.
            json->integer(lib.textures[i].second && repeat ? 1 : 0);
            json->raw(",\"source\":");
            json->integer(uint64_t(lib.textures[i].first));
            json->raw("}");
        }
        json->raw("],\"samplers\":[");
        // Writes the samplers in the order assumed above, leaving out a kind that no texture uses.
        for (int clamped = 0; clamped < 2; ++clamped) {
            if (!(clamped ? clamp : repeat))
                continue;
            if (clamped && repeat)
                json->raw(",");
            json->raw("{\"magFilter\":9729,\"minFilter\":9987,\"wrapS\":");
            json->integer(clamped ? GL_CLAMP_TO_EDGE : GL_REPEAT);
            json->raw(",\"wrapT\":");
            json->integer(clamped ? GL_CLAMP_TO_EDGE : GL_REPEAT);
            json->raw("}");
        }
        json->raw("]");
    }
    if (!lib.images.empty()) {
        json->raw(",\"images\":[");
        for (size_t i = 0; i < lib.images.size(); ++i) {
            json->raw(i ? ",{" : "{");
            if (plan.embed) {
                json->raw("\"bufferView\":");
                json->integer(plan.imageViews[i]);
                json->raw(",\"mimeType\":\"");
                json->raw(lib.images[i].mime);
                json->raw("\"}");
            } else {
                json->raw("\"uri\":");
                json->string(uriOf(lib.images[i].name));
                json->raw("}");
            }
        }
        json->raw("]");
    }
}

// Accessors, buffer views and the buffer, up to where its URI's text (or,
// in a .glb, its closing brackets) would follow.
void putAccessorsAndViews(Json* json, const Plan& plan)
{
    if (!plan.primitives.empty()) {
        json->raw(",\"accessors\":[");
        bool firstAccessor = true;
        // Leaves the accessor's object open, so that the positions can add their bounds. The
        // caller writes the closing bracket.
        auto accessor = [&](uint64_t view, uint32_t component, size_t count, const char* type) {
            json->raw(firstAccessor ? "{\"bufferView\":" : ",{\"bufferView\":");
            firstAccessor = false;
            json->integer(view);
            json->raw(",\"componentType\":");
            json->integer(component);
            json->raw(",\"count\":");
            json->integer(count);
            json->raw(",\"type\":\"");
            json->raw(type);
            json->raw("\"");
        };
        for (const Primitive& p : plan.primitives) {
            size_t count = p.vertexCount();
            accessor(p.indexView, count <= 65535 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                     p.indices.size(), "SCALAR");
            json->raw("}");
            accessor(p.positionView, GL_FLOAT, count, "VEC3");
            // glTF requires the bounds for positions, and for no other accessor written here.
            json->raw(",\"min\":");
            json->numbers(p.min, 3);
            json->raw(",\"max\":");
            json->numbers(p.max, 3);
            json->raw("}");
            if (p.normals) {
                accessor(p.normalView, GL_FLOAT, count, "VEC3");
                json->raw("}");
            }
            if (p.texcoords) {
                accessor(p.texcoordView, GL_FLOAT, count, "VEC2");
                json->raw("}");
            }
            if (plan.model->colors) {
                accessor(p.colorView, GL_FLOAT, count, "VEC3");
                json->raw("}");
            }
        }
        json->raw("]");
    }
    // Without views there is no buffer, and the text stops with only the outermost object open.
    // writeFiles() makes the same test to choose its closing brackets.
    if (plan.views.empty())
        return;
    json->raw(",\"bufferViews\":[");
    for (size_t i = 0; i < plan.views.size(); ++i) {
        json->raw(i ? ",{\"buffer\":0,\"byteOffset\":" : "{\"buffer\":0,\"byteOffset\":");
        json->integer(plan.views[i].offset);
        json->raw(",\"byteLength\":");
        json->integer(plan.views[i].length);
        if (plan.views[i].target) {
            json->raw(",\"target\":");
            json->integer(plan.views[i].target);
        }
        json->raw("}");
    }
    json->raw("],\"buffers\":[{\"byteLength\":");
    json->integer(plan.size);
    // In a .glb the buffer is the file's second chunk and has no URI. Otherwise the URI's string
    // stays open here, so that writeFiles() can stream the base64 text behind it instead of
    // holding it in memory.
    if (!plan.binary) {
        json->raw(",\"uri\":\"");
        if (!plan.embed)
            json->raw(uriOf(plan.lib.stem + ".bin").c_str());
        else
            json->raw("data:application/octet-stream;base64,");
    }
}

// The files: images and the buffer beside a .gltf first, the main file
// last, each put in place only when all are complete.
bool writeFiles(Plan* plan, const char* path, Json* json, Report* report)
{
    const Library& lib = plan->lib;
    bool hasBuffer = !plan->views.empty();
    // Everything up to and including the last slash, or "" without one: "out/chair.gltf" gives
    // "out/", so that the other files land beside the main one.
    std::string directory(path, strrchr(path, '/') ? size_t(strrchr(path, '/') + 1 - path) : 0);
    Files files;
    if (!plan->embed) {
        for (const ImageData& image : lib.images) {
            if (!openFile(&files, directory + image.name, report))
                return false;
            put(&files.outputs.back(), reinterpret_cast<const char*>(image.bytes.data()),
                image.bytes.size());
            if (!finishFile(&files.outputs.back(), report))
                return false;
        }
        if (hasBuffer) {
            if (!openFile(&files, directory + lib.stem + ".bin", report))
                return false;
            Sink sink = {&files.outputs.back(), false, {0, 0, 0}};
            putGeometry(&sink, &plan->geometry, plan->primitives);
            if (!finishFile(&files.outputs.back(), report))
                return false;
        }
    }
    if (!openFile(&files, path, report))
        return false;
    Output* out = &files.outputs.back();
    Sink sink = {out, !plan->binary, {0, 0, 0}};
    const char* tail = "";
    if (plan->binary) {
        // With a buffer, its object, the list of buffers and the root are still open; without one,
        // only the root is.
        json->raw(hasBuffer ? "}]}" : "}");
        // Chunks of a .glb must end on a multiple of 4, and the JSON chunk is filled up with
        // spaces, which a parser ignores. This has to come before the sizes are taken.
        while (json->text.size() % 4)
            json->text += ' ';
        // 12 bytes of file header, 8 of chunk header and the JSON, then another 8 and the buffer
        // if there is one: 400 bytes of JSON and a buffer of 1000 make 1428. Computed in 64 bits
        // because the header has only 32 for it.
        uint64_t total = 12 + 8 + json->text.size() + (hasBuffer ? 8 + plan->size : 0);
        if (total > UINT32_MAX) {
            report->failure = format("can't write \"%s\": a .glb file holds at most 4 GiB", path);
            return false;
        }
        // Magic number, version and total length make up the file header; the last two words are
        // the length and the type of the JSON chunk.
        uint32_t header[5] = {0x46546c67u, 2, uint32_t(total), uint32_t(json->text.size()),
                              0x4e4f534au};
        put(out, reinterpret_cast<const char*>(header), sizeof header);
        put(out, json->text.data(), json->text.size());
        if (hasBuffer) {
            uint32_t chunk[2] = {uint32_t(plan->size), 0x004e4942u};
            put(out, reinterpret_cast<const char*>(chunk), sizeof chunk);
        }
    } else {
        // An embedded buffer follows the JSON text, so its closing quote and brackets wait in tail
        // until the base64 text is out. In the other cases the text is complete before it is
        // written.
        if (!hasBuffer)
            json->raw("}\n");
        else if (plan->embed)
            tail = "\"}]}\n";
        else
            json->raw("\"}]}\n");
        put(out, json->text.data(), json->text.size());
    }
    if (plan->embed && hasBuffer) {
        putGeometry(&sink, &plan->geometry, plan->primitives);
        for (const ImageData& image : lib.images) {
            // Brings the sink to the offset layOutBuffer() gave this image, as the one before it
            // may have ended anywhere. The padding after the last image fills the buffer up to
            // plan->size.
            sink.pad();
            sink.bytes(image.bytes.data(), image.bytes.size());
        }
        sink.pad();
        sink.finish();
    }
    put(out, tail);
    if (!finishFile(out, report))
        return false;

    // Reached only when all files have been written in full. The main file is the last in the
    // list, so it doesn't appear before the files it names; the first commit that fails ends the
    // loop.
    for (Output& file : files.outputs) {
        if (!outputCommit(&file)) {
            report->failure = format("can't write \"%s\": %s", file.path, strerror(file.error));
            return false;
        }
    }
    return true;
}

bool writeGLTF(const TarnModel* model, const char* path, const TarnGLTFOptions* options,
               Report* report)
{
    // The steps below build on each other: the mode decides about texture coordinates, the checked
    // groups give primitives and materials, those decide which attributes are built, and the
    // layout needs the final vertex counts. The output files are opened last, in writeFiles().
    unsigned int mode = modeToWrite(model, options->mode, report);
    Plan plan;
    plan.model = model;
    plan.binary = endsWithGLB(path);
    // A .glb carries everything inside, so the option matters for a .gltf only.
    plan.embed = plan.binary || options->embed;
    plan.doubleSided = options->doublesided != 0;
    plan.lib.model = model;
    plan.lib.texcoords = (mode & MODEL_TEXTURE) != 0;
    const char* slash = strrchr(path, '/');
    // The output's name without directory and ending, "chair" for "out/chair.gltf". It begins the
    // names of the images and of the .bin file.
    plan.lib.stem = withEnding(slash ? slash + 1 : path, "");
    plan.lib.takenNames.push_back(plan.lib.stem + ".bin");
    plan.lib.takenNames.push_back(slash ? slash + 1 : path);

    if (!collectGroups(&plan, report))
        return false;
    collectPrimitives(&plan, mode, report);
    buildGeometry(&plan, mode, options->fileorder != 0, report);
    layOutBuffer(&plan);
    Json json;
    json.raw("{\"asset\":{\"version\":\"2.0\",\"generator\":\"tarn\"}");
    putExtensionsUsed(&json, plan);
    putNodesAndMeshes(&json, plan);
    putMaterialsAndImages(&json, plan);
    putAccessorsAndViews(&json, plan);
    return writeFiles(&plan, path, &json, report);
}

} // namespace

TarnGLTFOptions tarnDefaultGLTFOptions(void)
{
    TarnGLTFOptions options;
    // Leaves embed and fileorder off and the warning function null, so that warnings go to stderr.
    memset(&options, 0, sizeof options);
    options.mode = TARN_GLTF_HELD;
    options.doublesided = 1;
    return options;
}

int tarnWriteGLTF(const TarnModel* model, const char* path, const TarnGLTFOptions* options,
                  char* error, size_t errorsize)
{
    TARN_REQUIRE(model);
    TARN_REQUIRE(path);
    TarnGLTFOptions defaults = tarnDefaultGLTFOptions();
    Report report = {options ? options->warning : nullptr, options ? options->warninguser : nullptr,
                     std::string()};
    bool written;
    // The containers and several functions above throw when memory runs out, and this is where it
    // becomes an ordinary failure. By then writeFiles() has been unwound and its files given up.
    try {
        written = writeGLTF(model, path, options ? options : &defaults, &report);
    } catch (const std::bad_alloc&) {
        report.failure = format("can't write \"%s\": %s", path, strerror(ENOMEM));
        written = false;
    }
    if (written)
        return 1;
    // The message is cut to the room given and always terminated. On success error is left
    // untouched.
    if (error && errorsize)
        snprintf(error, errorsize, "%s", report.failure.c_str());
    return 0;
}
