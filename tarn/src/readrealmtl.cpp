// readrealmtl.cpp: reading MTL libraries as exporters write them, every field kept.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>

#include "realfile.h"

namespace tarn {

// Builds materials from an MTL library, starting each one from the defaults set here.
// readRealLibrary finds the bytes, in memory or in a file, leaves out a library already read, and
// hands a Scanner to walkLibrary. That opens a material at each "newmtl" and passes the other
// lines to readField, which picks a reader by keyword from three tables or from a few special
// cases. The Library struct carries the scanner, the current line and the message sinks through
// these calls. Bad values stop the read with a failure, while unknown keywords and a library that
// can't be opened only warn.
TarnMaterial defaultMaterial(const char* name)
{
    TarnMaterial m;
    // Zeroing has to come first: the colours and setMaterialExtras write over it, and in another
    // order their values would be lost.
    memset(&m, 0, sizeof m);
    static const float diffuse[4] = {0.8f, 0.8f, 0.8f, 1.0f};
    static const float ambient[4] = {0.2f, 0.2f, 0.2f, 1.0f};
    static const float specular[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    static const float emissive[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    memcpy(m.diffuse, diffuse, sizeof diffuse);
    memcpy(m.ambient, ambient, sizeof ambient);
    memcpy(m.specular, specular, sizeof specular);
    memcpy(m.emissive, emissive, sizeof emissive);
    m.shininess = 65.0f;
    setMaterialExtras(&m);
    m.name = ownedCopy(std::string(name));
    return m;
}

namespace {

// One row per keyword that takes a single number. offset must lead to a float in TarnMaterial,
// since readField writes through it unchecked; bit is set in setfields once the number has been
// read.
struct ScalarField {
    const char* keyword;
    size_t offset;
    unsigned int bit;
};

const ScalarField scalarFields[] = {
    {"Ni", offsetof(TarnMaterial, refraction), TARN_MTL_NI},
    {"Pr", offsetof(TarnMaterial, roughness), TARN_MTL_PR},
    {"Pm", offsetof(TarnMaterial, metallic), TARN_MTL_PM},
    {"Ps", offsetof(TarnMaterial, sheen), TARN_MTL_PS},
    {"Pc", offsetof(TarnMaterial, clearcoat), TARN_MTL_PC},
    {"Pcr", offsetof(TarnMaterial, clearcoatroughness), TARN_MTL_PCR},
    {"aniso", offsetof(TarnMaterial, anisotropy), TARN_MTL_ANISO},
    {"anisor", offsetof(TarnMaterial, anisotropyrotation), TARN_MTL_ANISOR},
};

// Like ScalarField, but offset leads to the first of at least three floats, which readColour reads
// and writes together.
struct ColourField {
    const char* keyword;
    size_t offset;
    unsigned int bit;
};

const ColourField colourFields[] = {
    {"Ka", offsetof(TarnMaterial, ambient), TARN_MTL_KA},
    {"Kd", offsetof(TarnMaterial, diffuse), TARN_MTL_KD},
    {"Ks", offsetof(TarnMaterial, specular), TARN_MTL_KS},
    {"Ke", offsetof(TarnMaterial, emissive), TARN_MTL_KE},
    {"Tf", offsetof(TarnMaterial, transmission), TARN_MTL_TF},
};

// There is no bit here: readMap records a map by its file pointer and its own setoptions, and
// leaves the material's setfields alone.
struct MapField {
    const char* keyword;
    size_t offset;
};

// Two spellings may share one field, as "bump" and "map_bump" do; the later line in a material
// then replaces the earlier one, whichever spelling it uses.
const MapField mapFields[] = {
    {"map_Ka", offsetof(TarnMaterial, ambientmap)},
    {"map_Kd", offsetof(TarnMaterial, diffusemap)},
    {"map_Ks", offsetof(TarnMaterial, specularmap)},
    {"map_Ns", offsetof(TarnMaterial, shininessmap)},
    {"map_d", offsetof(TarnMaterial, opacitymap)},
    {"map_bump", offsetof(TarnMaterial, bumpmap)},
    {"bump", offsetof(TarnMaterial, bumpmap)},
    {"disp", offsetof(TarnMaterial, displacementmap)},
    {"decal", offsetof(TarnMaterial, decalmap)},
    {"refl", offsetof(TarnMaterial, reflectionmap)},
    {"map_refl", offsetof(TarnMaterial, reflectionmap)},
    {"map_Ke", offsetof(TarnMaterial, emissivemap)},
    {"map_Pr", offsetof(TarnMaterial, roughnessmap)},
    {"map_Pm", offsetof(TarnMaterial, metallicmap)},
    {"map_Ps", offsetof(TarnMaterial, sheenmap)},
    {"norm", offsetof(TarnMaterial, normalmap)},
    {"map_norm", offsetof(TarnMaterial, normalmap)},
};

// The cast is unchecked, so T has to be the type that really stands at offset; the tables above
// keep floats and texture maps apart for this.
template <typename T> T* fieldOf(TarnMaterial* m, size_t offset)
{
    return reinterpret_cast<T*>(reinterpret_cast<char*>(m) + offset);
}

// Holds only borrowed pointers, so the path string, scanner and sinks must outlive the walk.
struct Library {
    const char* file; // the library's path, for messages
    Scanner* s;
    Failure* failure;
    Warnings* warnings;
    unsigned long line;
    Word keyword; // of the line being read
};

// Returns false in every case, so that a reader can report and give up in one return statement. An
// empty word means that nothing was left on the line, and is named as such.
bool libraryError(Library* l, const char* what, Word word)
{
    std::string text = *word.begin == '\n' || word.size() == 0 ? std::string("the line's end")
                                                               : shownText(word.begin, word.end);
    fail(l->failure, false, "%s:%lu: %s, not %s", l->file, l->line, what, text.c_str());
    return false;
}

bool badNumber(Library* l, Word word)
{
    fail(l->failure, false, "%s:%lu: bad number %s", l->file, l->line,
         shownText(word.begin, word.end).c_str());
    return false;
}

// Looks at the next word without consuming it: blanks are passed, but the cursor stays at the
// word's start, and a caller that accepts the word moves s->cur to its end. The loop has no check
// for the end of the buffer, so it relies on a whitespace character standing after the last word.
Word wordHere(Scanner* s)
{
    skipBlanks(s);
    const char* begin = s->cur;
    const char* end = begin;
    while (!isSpace(*end))
        ++end;
    return Word{begin, end};
}

// A number standing alone as a word.
bool readNumber(Scanner* s, float* value)
{
    skipBlanks(s);
    const char* start = s->cur;
    if (!readFloat(s, value))
        return false;
    if (!isSpace(*s->cur)) {
        // Going back keeps a word that merely starts with digits whole for the next reader. In
        // "map_Kd -s 2 2 4wood.png" the third number stops at "w", and the file name is still read
        // as "4wood.png".
        s->cur = const_cast<char*>(start);
        return false;
    }
    return true;
}

// One to three numbers: a colour, or the u, v, w of a map option. The
// missing ones keep fill's values, or copy the first (a colour's "Kd 0.5").
int readNumbers(Scanner* s, float* values, int most, bool copyFirst)
{
    int got = 0;
    while (got < most && readNumber(s, &values[got]))
        ++got;
    // Only a lone number is spread. With two, the third keeps what values held before: "Kd 0.5
    // 0.2" in a fresh material gives 0.5, 0.2, 0.8.
    if (got == 1 && copyFirst)
        for (int i = 1; i < most; ++i)
            values[i] = values[0];
    return got;
}

bool readSwitch(Library* l, int* value)
{
    Word word = wordHere(l->s);
    if (isKeyword(word, "on"))
        *value = 1;
    else if (isKeyword(word, "off"))
        *value = 0;
    else
        return libraryError(l, "a map option takes on or off", word);
    l->s->cur = const_cast<char*>(word.end);
    return true;
}

bool readOptionNumbers(Library* l, float* values, int least, int most)
{
    if (readNumbers(l->s, values, most, false) < least)
        return libraryError(l, "a map option needs a number", wordHere(l->s));
    return true;
}

// A texture map line: options, then the file name, which is the whole rest
// of the line (blanks and all).
bool readMap(Library* l, TarnTextureMap* map, const char* keyword)
{
    Scanner* s = l->s;
    // A later line for the same map replaces it whole, options and all.
    TarnMaterial start;
    setMaterialExtras(&start);
    // The map is built in this local copy and stored only when the whole line has been read, so a
    // line that fails or names no file leaves the material's earlier map as it was. The diffuse
    // map's start values serve for every kind of map.
    TarnTextureMap found = start.diffusemap;
    bool ok = true;
    for (;;) {
        Word word = wordHere(s);
        if (word.size() < 2 || word.begin[0] != '-')
            break;
        unsigned int bit = 0;
        s->cur = const_cast<char*>(word.end);
        if (isKeyword(word, "-o")) {
            bit = TARN_MAP_O;
            ok = readOptionNumbers(l, found.offset, 1, 3);
        } else if (isKeyword(word, "-s")) {
            bit = TARN_MAP_S;
            ok = readOptionNumbers(l, found.scale, 1, 3);
        } else if (isKeyword(word, "-t")) {
            bit = TARN_MAP_T;
            ok = readOptionNumbers(l, found.turbulence, 1, 3);
        } else if (isKeyword(word, "-bm")) {
            bit = TARN_MAP_BM;
            ok = readOptionNumbers(l, &found.bumpmultiplier, 1, 1);
        } else if (isKeyword(word, "-boost")) {
            bit = TARN_MAP_BOOST;
            ok = readOptionNumbers(l, &found.boost, 1, 1);
        } else if (isKeyword(word, "-texres")) {
            bit = TARN_MAP_TEXRES;
            ok = readOptionNumbers(l, &found.resolution, 1, 1);
        } else if (isKeyword(word, "-mm")) {
            bit = TARN_MAP_MM;
            // Starting from the present values lets "-mm 0.5" set the base alone and keep the
            // gain.
            float mm[2] = {found.base, found.gain};
            ok = readOptionNumbers(l, mm, 1, 2);
            found.base = mm[0];
            found.gain = mm[1];
        } else if (isKeyword(word, "-clamp")) {
            bit = TARN_MAP_CLAMP;
            ok = readSwitch(l, &found.clamp);
        } else if (isKeyword(word, "-blendu")) {
            bit = TARN_MAP_BLENDU;
            ok = readSwitch(l, &found.blendu);
        } else if (isKeyword(word, "-blendv")) {
            bit = TARN_MAP_BLENDV;
            ok = readSwitch(l, &found.blendv);
        } else if (isKeyword(word, "-cc")) {
            bit = TARN_MAP_CC;
            ok = readSwitch(l, &found.colorcorrection);
        } else if (isKeyword(word, "-imfchan")) {
            bit = TARN_MAP_IMFCHAN;
            Word channel = wordHere(s);
            // The length test refuses an empty word and one such as "rg". Unlike the option names,
            // the channel letter must be in lower case.
            if (channel.size() != 1 || !strchr("rgbmlz", channel.begin[0]))
                ok = libraryError(l, "-imfchan takes one of r, g, b, m, l, z", channel);
            else
                found.channel = channel.begin[0];
            s->cur = const_cast<char*>(channel.end);
        } else if (isKeyword(word, "-type")) {
            bit = TARN_MAP_TYPE;
            Word type = wordHere(s);
            // A second -type on the same line replaces the first, whose copy would otherwise leak.
            free(found.type);
            found.type = nullptr;
            found.type = ownedCopy(type);
            s->cur = const_cast<char*>(type.end);
        } else {
            // Not an option: a file whose name begins with "-".
            s->cur = const_cast<char*>(word.begin);
            break;
        }
        if (!ok) {
            free(found.type);
            return false;
        }
        // Reached only after the option's value was accepted, so a set bit means that the line
        // really gave that option.
        found.setoptions |= bit;
    }
    Word name = takeRestOfLine(s);
    if (nameView(name).empty()) {
        l->warnings->add(std::string("nofile ") + keyword, l->file, l->line,
                         "skipped {n} \"" + std::string(keyword) +
                             "\" line{s} without a file name");
        free(found.type);
        return true;
    }
    // found.type belongs to this function alone until the map is stored, so it has to be freed
    // here before the exception goes on.
    try {
        found.file = ownedCopy(name);
    } catch (...) {
        free(found.type);
        throw;
    }
    // The old strings go only after the new copies exist. The struct assignment then hands found's
    // two strings to the material, so they must not be freed here afterwards.
    free(map->file);
    free(map->type);
    *map = found;
    return true;
}

bool readColour(Library* l, float* rgb)
{
    Scanner* s = l->s;
    Word first = wordHere(s);
    // The numbers after "xyz" are stored as they stand, with no conversion to RGB.
    if (isKeyword(first, "xyz")) {
        s->cur = const_cast<char*>(first.end);
    } else if (isKeyword(first, "spectral")) {
        l->warnings->add("spectral", l->file, l->line,
                         "skipped {n} spectral colour{s}: only numbers are kept");
        skipLine(s);
        return true;
    }
    // Reading into a copy keeps the material's colour unchanged when the line fails, and gives
    // missing components their present values.
    float values[3] = {rgb[0], rgb[1], rgb[2]};
    if (readNumbers(s, values, 3, true) == 0)
        return libraryError(l, (wordText(l->keyword) + " needs one or three numbers").c_str(),
                            wordHere(s));
    // Copies three floats only, so the fourth one of a colour, its alpha, is left alone.
    memcpy(rgb, values, sizeof values);
    return true;
}

// Allows nothing but a comment after the values. This also catches what readNumbers stopped at:
// "Kd 0.5 0.2 0.1x" yields two numbers, and "0.1x" is then reported as a bad number, as a fourth
// number would be.
bool endLine(Library* l)
{
    Word rest = wordHere(l->s);
    if (rest.size() && rest.begin[0] != '#')
        return badNumber(l, rest);
    skipLine(l->s);
    return true;
}

// One line of a material. Returns false on a failure.
bool readField(Library* l, TarnMaterial* m, Word keyword)
{
    Scanner* s = l->s;
    for (const ColourField& field : colourFields)
        if (isKeyword(keyword, field.keyword)) {
            if (!readColour(l, fieldOf<float>(m, field.offset)))
                return false;
            m->setfields |= field.bit;
            return endLine(l);
        }
    for (const ScalarField& field : scalarFields)
        if (isKeyword(keyword, field.keyword)) {
            if (!readNumber(s, fieldOf<float>(m, field.offset)))
                return libraryError(l, (std::string(field.keyword) + " needs a number").c_str(),
                                    wordHere(s));
            m->setfields |= field.bit;
            return endLine(l);
        }
    for (const MapField& field : mapFields)
        if (isKeyword(keyword, field.keyword))
            return readMap(l, fieldOf<TarnTextureMap>(m, field.offset), field.keyword);
    float value;
    if (isKeyword(keyword, "Ns")) {
        if (!readNumber(s, &value))
            return libraryError(l, "Ns needs a number", wordHere(s));
        // Maps the range 0 to 1000 onto 0 to 128: "Ns 500" becomes 0.5 and then a shininess of 64.
        // Values outside the range are not clamped.
        value /= 1000.0f;
        m->shininess = value * 128.0f;
        m->setfields |= TARN_MTL_NS;
        return endLine(l);
    }
    if (isKeyword(keyword, "d") || isKeyword(keyword, "Tr")) {
        // "-halo" is passed over and its number taken as a plain opacity.
        Word halo = wordHere(s);
        if (isKeyword(halo, "-halo"))
            s->cur = const_cast<char*>(halo.end);
        if (!readNumber(s, &value))
            return libraryError(l, (wordText(keyword) + " needs a number").c_str(), wordHere(s));
        // Both keywords end up in opacity, "Tr" inverted: "Tr 0.25" stores 0.75. When a material
        // has both, the later line wins.
        m->opacity = isKeyword(keyword, "d") ? value : 1.0f - value;
        m->setfields |= TARN_MTL_D;
        return endLine(l);
    }
    if (isKeyword(keyword, "illum")) {
        Word word = wordHere(s);
        const char* p = word.begin;
        int64_t illum;
        // Comparing p with the word's end refuses "2.5", where parsing stops at the point. The
        // range check also makes the narrowing to int below lossless.
        if (!parseInteger(&p, &illum) || p != word.end || illum < 0 || illum > 100)
            return libraryError(l, "illum needs a whole number", word);
        s->cur = const_cast<char*>(word.end);
        m->illum = int(illum);
        m->setfields |= TARN_MTL_ILLUM;
        return endLine(l);
    }
    std::string name = shownText(keyword.begin, keyword.end);
    // Drops the first and last characters of the shown text, because the message puts its own
    // quotes around the name.
    name = name.substr(1, name.size() - 2);
    l->warnings->add("mtl unknown " + name, l->file, l->line,
                     "skipped {n} line{s} of the unknown keyword \"" + name + "\"");
    skipLine(s);
    return true;
}

bool walkLibrary(Library* l, const std::string& name, std::vector<TarnMaterial>* materials)
{
    Scanner* s = l->s;
    // Has to come before any scanning, since the keyword tests work on single bytes.
    if (const char* encoding = wideEncoding(s->cur)) {
        fail(l->failure, false, "%s: the file is %s text; MTL files are read as UTF-8", l->file,
             encoding);
        return false;
    }
    skipByteOrderMark(s);
    // materials may already hold those of other libraries; the loop at the end must touch only the
    // ones added here.
    size_t first = materials->size();
    TarnMaterial* current = nullptr;
    while (skipSpace(s)) {
        // Taken before the line is read, so that messages name the line where the keyword stands.
        l->line = s->line;
        Word keyword = readWord(s);
        l->keyword = keyword;
        if (keyword.begin[0] == '#') {
            skipLine(s);
            continue;
        }
        if (isKeyword(keyword, "newmtl")) {
            Word rest = takeRestOfLine(s);
            // A throwing push would lose the name that the new material already owns. Growth is to
            // twice the size plus one, so from empty the requested capacities run 1, 3, 7.
            if (materials->size() == materials->capacity()) // so that the push cannot throw
                materials->reserve(2 * materials->size() + 1);
            materials->push_back(defaultMaterial(""));
            // Taken anew after each push, because growing the vector moves the materials and
            // leaves older pointers dangling. A repeated name simply adds another material.
            current = &materials->back();
            free(current->name);
            // If the copy below throws, the material stays in the vector; a null name keeps its
            // later owner from freeing the same block twice.
            current->name = nullptr;
            current->name = ownedCopy(rest);
            current->library = ownedCopy(name);
            continue;
        }
        if (!current) {
            l->warnings->add("before newmtl", l->file, l->line,
                             "skipped {n} line{s} before the first \"newmtl\": they belong to no "
                             "material");
            skipLine(s);
            continue;
        }
        if (!readField(l, current, keyword))
            return false;
    }
    // Done once all lines are read, because "d" and "Kd" may come in either order and the diffuse
    // alpha has to follow the final opacity.
    for (size_t i = first; i < materials->size(); ++i) {
        TarnMaterial* m = &(*materials)[i];
        m->diffuse[3] = m->opacity;
    }
    // A failed read can end the loop just as the end of the file does, so without this test a
    // library cut short would pass for a complete one.
    if (s->readError) {
        fail(l->failure, false, "%s: can't read the file: %s", l->file, scannerErrorText(s));
        return false;
    }
    return true;
}

} // namespace

bool readRealLibrary(const char* objpath, unsigned long objline, const std::string& name,
                     std::vector<TarnMaterial>* materials, FileIdentities* files, bool* again,
                     Warnings* warnings, Failure* failure)
{
    std::string file = directoryOf(objpath) + name;
    const char* refusal = nullptr;
    const char* bytes = nullptr;
    size_t size = 0;
    FILE* stream = nullptr;
    // When a library source is set, the bytes come from it alone and the disk is not tried, even
    // for a name it doesn't have.
    if (librarySource) {
        if (!libraryBytes(file.c_str(), &bytes, &size))
            refusal = strerror(ENOENT);
    } else {
        stream = openRegularFile(file.c_str(), &refusal);
        if (!stream && errno == ENOMEM)
            throw std::bad_alloc(); // a library that is there but memory ran out
    }
    // A missing library is no failure: the caller gets true, a warning is added, and no materials
    // are appended.
    if (!stream && !bytes) {
        std::string why = openFailureText(refusal);
        std::string shown = escapedText(file);
        warnings->add("library " + why, objpath, objline,
                      "can't open the material library \"" + shown + "\" (" + why +
                          "): its materials take the default values",
                      "can't open {n} material libraries, the first \"" + shown + "\" (" + why +
                          "): their materials take the default values");
        return true;
    }
    // Bytes in memory are known by where they stand: the same bytes given
    // for two names are one library.
    struct stat st;
    // Stays false for bytes in memory, and also when fstat fails; such a file is still read, but
    // without the test for repeats or for changes.
    bool opened = stream && fstat(fileno(stream), &st) == 0;
    *again = false;
    try {
        // emplace reports false in second when the pair was already there, so one call both tests
        // for the library and records it. Two paths to one file share device and inode and count
        // as the same.
        if (bytes)
            *again = !files->emplace(uintptr_t(bytes), uint64_t(size)).second;
        else if (opened)
            *again = !files->emplace(uint64_t(st.st_dev), uint64_t(st.st_ino)).second;
    } catch (...) {
        if (stream)
            fclose(stream);
        throw;
    }
    // Nothing is appended for a repeat; the caller learns of it through *again, not through the
    // return value.
    if (*again) {
        if (stream)
            fclose(stream);
        return true;
    }
    Scanner s;
    scannerOpen(&s, stream ? Input(stream) : Input(bytes, size));
    Library library = {file.c_str(), &s, failure, warnings, 0, Word{nullptr, nullptr}};
    bool ok;
    // Scanner and stream are closed by hand on both ways out, the scanner first because it reads
    // from the stream.
    try {
        ok = walkLibrary(&library, name, materials);
    } catch (...) {
        scannerClose(&s);
        if (stream)
            fclose(stream);
        throw;
    }
    scannerClose(&s);
    if (stream)
        fclose(stream);
    // Compares the path with the state taken just after opening. It comes before the walk's own
    // result is returned, since a file rewritten meanwhile may have parsed well or badly by
    // chance.
    if (opened && !unchangedSince(file.c_str(), st))
        return changedWhileRead(failure, file.c_str());
    return ok;
}

} // namespace tarn
