// readmtl.cpp: reading MTL material libraries, in the strict dialect of
// tarnReadMTL and as exporters write them, both through the one field table.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>

#include "realfile.h"

namespace tarn {

namespace {

// The field that a line's keyword gives. The real-file dialect takes the
// keyword or its alias whole, in any case; the strict one takes a word
// whose first two letters are those of a field it reads ("Kdx" is Kd), as
// it always has.
const TarnMaterialField* fieldFor(Word keyword, bool strict)
{
    unsigned int count;
    const TarnMaterialField* fields = tarnMaterialFields(&count);
    for (unsigned int i = 0; i < count; ++i) {
        const TarnMaterialField& field = fields[i];
        if (strict) {
            if (field.strict && keyword.size() >= 2 && keyword.begin[0] == field.keyword[0] &&
                keyword.begin[1] == field.keyword[1])
                return &field;
        } else if (isKeyword(keyword, field.keyword) ||
                   (field.alias && isKeyword(keyword, field.alias))) {
            return &field;
        }
    }
    return nullptr;
}

const TarnMapField* mapFor(Word keyword)
{
    unsigned int count;
    const TarnMapField* maps = tarnMapFields(&count);
    for (unsigned int i = 0; i < count; ++i)
        if (isKeyword(keyword, maps[i].keyword) ||
            (maps[i].alias && isKeyword(keyword, maps[i].alias)))
            return &maps[i];
    return nullptr;
}

template <typename T> T* memberOf(void* record, size_t offset)
{
    return reinterpret_cast<T*>(static_cast<char*>(record) + offset);
}

// Shininess is kept on OpenGL's scale of 0 to 128; files give 0 to 1000.
inline float recordShininess(float value)
{
    value /= 1000.0f;
    return value * 128.0f;
}

// Both dialects walk a library through this one loop: each line is a
// comment, a new material, or a line of the material being read, which
// the dialect looks up in the field table. False when the dialect fails.
template <typename Dialect> bool walkLines(Scanner* s, Dialect* dialect)
{
    while (skipSpace(s)) {
        dialect->startLine();
        Word keyword = readWord(s);
        bool ok = true;
        if (dialect->isComment(keyword))
            skipLine(s);
        else if (dialect->isNewMaterial(keyword))
            ok = dialect->newMaterial();
        else
            ok = dialect->line(keyword);
        if (!ok)
            return false;
    }
    return true;
}

// ---- The strict dialect ---------------------------------------------------

// Up to three numbers, as many as stand there; the rest keep their values.
void readStrictColour(Scanner* s, float* rgb)
{
    for (int i = 0; i < 3 && readFloat(s, &rgb[i]); ++i) {
    }
}

// The strict dialect: a word that begins with "n" starts a material, "#"
// is no comment, and numbers are read as far as they go. Both passes walk
// the file the same way, so they always agree on what is a material line;
// only the filling pass stores anything.
template <bool Fill> struct StrictDialect {
    Scanner* s;
    TarnMaterial* materials;
    unsigned int count;
    unsigned int found;
    TarnMaterial* current;

    void startLine() {}
    bool isComment(Word) const { return false; }
    bool isNewMaterial(Word keyword) const { return keyword.begin[0] == 'n'; }
    // False when there are more materials than a table can hold or a name
    // can't be copied.
    bool newMaterial()
    {
        // Entry 0 is the built-in material, and the count stays below
        // UINT_MAX as the model's counters do.
        if (found == UINT_MAX - 2)
            return false;
        ++found;
        if (Fill && found < count) {
            current = &materials[found];
            current->name = copyWord(takeName(s));
            if (!current->name)
                return false;
        }
        skipLine(s);
        return true;
    }
    bool line(Word keyword)
    {
        if (const TarnMaterialField* field = Fill ? fieldFor(keyword, true) : nullptr) {
            float* values = memberOf<float>(current, field->offset);
            float shininess;
            if (field->kind == TARN_FIELD_COLOUR)
                readStrictColour(s, values);
            else if (field->kind == TARN_FIELD_SHININESS && readFloat(s, &shininess))
                *values = recordShininess(shininess);
        }
        skipLine(s);
        return true;
    }
};

// Sets *found to the number of material lines; false as newMaterial.
template <bool Fill>
bool scanLibrary(Scanner* s, TarnMaterial* materials, unsigned int count, unsigned int* found)
{
    StrictDialect<Fill> dialect = {s, materials, count, 0, Fill ? &materials[0] : nullptr};
    bool ok = walkLines(s, &dialect);
    *found = dialect.found;
    return ok;
}

} // namespace

bool readMaterialLibrary(TarnModel* model, const char* name, Failure* failure)
{
    char* prefix = tarnDirPrefix(model->path);
    size_t prefixLength = prefix ? strlen(prefix) : 0;
    size_t nameLength = strlen(name);
    char* filename = prefix ? static_cast<char*>(malloc(prefixLength + nameLength + 1)) : nullptr;
    if (!filename) {
        free(prefix);
        fail(failure, false,
             "tarnReadMTL() failed: can't read material file \"%s\": out of memory.", name);
        failure->outOfMemory = true;
        return false;
    }
    memcpy(filename, prefix, prefixLength);
    memcpy(filename + prefixLength, name, nameLength + 1);
    free(prefix);

    const char* refusal;
    const char* bytes = nullptr;
    size_t size = 0;
    FILE* file = nullptr;
    if (librarySource) {
        if (!libraryBytes(filename, &bytes, &size)) {
            fail(failure, false, "tarnReadMTL() failed: can't open material file \"%s\".",
                 filename);
            free(filename);
            return false;
        }
    } else if (!(file = openRegularFile(filename, &refusal))) {
        bool noMemory = errno == ENOMEM;
        if (refusal || noMemory) {
            fail(failure, false, "tarnReadMTL() failed: can't read material file \"%s\": %s.",
                 filename, refusal ? refusal : "out of memory");
            failure->outOfMemory = noMemory;
        } else
            fail(failure, false, "tarnReadMTL() failed: can't open material file \"%s\".",
                 filename);
        free(filename);
        return false;
    }

    struct stat opened;
    bool statted = file && fstat(fileno(file), &opened) == 0;
    Input in = file ? Input(file) : Input(bytes, size);
    Scanner s;
    scannerOpen(&s, in);
    unsigned int found = 0;
    bool counted = scanLibrary<false>(&s, nullptr, 0, &found);
    unsigned int count = 1 + found;
    if (counted && !s.readError) {
        if (file)
            rewind(file);
        scannerClose(&s);
        scannerOpen(&s, in);
    }
    TarnMaterial* materials = nullptr;
    bool filled = false;
    if (counted && !s.readError) {
        materials = static_cast<TarnMaterial*>(allocArray(count, sizeof(TarnMaterial)));
        if (materials) {
            for (unsigned int i = 0; i < count; ++i)
                setMaterialStart(&materials[i]);
            materials[0].name = strdup("default");
            filled = materials[0].name && scanLibrary<true>(&s, materials, count, &found);
        }
    }
    // A file written to between or during the passes may name other
    // materials than were counted, or the same with other values.
    bool changed = filled && !s.readError &&
                   (found + 1 != count || (statted && !unchangedSince(filename, opened)));
    if (changed)
        fail(failure, false, "tarnReadMTL() failed: \"%s\" changed while it was read.", filename);
    else if (!counted)
        fail(failure, false, "tarnReadMTL() failed: \"%s\" holds more materials than a model can.",
             filename);
    else if (s.readError) {
        fail(failure, false, "tarnReadMTL() failed: can't read material file \"%s\": %s.", filename,
             scannerErrorText(&s));
        failure->outOfMemory = s.readError == scannerOutOfMemory;
    } else if (!filled) {
        fail(failure, false,
             "tarnReadMTL() failed: can't read material file \"%s\": out of memory.", filename);
        failure->outOfMemory = true;
    }
    bool ok = counted && !s.readError && filled && !changed;
    scannerClose(&s);
    if (file)
        fclose(file);
    free(filename);
    if (!ok) {
        freeMaterials(materials, count);
        return false;
    }
    freeMaterials(model->materials, model->materialcount);
    model->materials = materials;
    model->materialcount = count;
    return true;
}

// ---- The real-file dialect ----------------------------------------------

namespace {

struct Library {
    const char* file; // the library's path, for messages
    Scanner* s;
    Failure* failure;
    Warnings* warnings;
    unsigned long line;
    Word keyword; // of the line being read
};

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

const TarnMapOption* optionFor(Word word)
{
    unsigned int count;
    const TarnMapOption* options = tarnMapOptions(&count);
    for (unsigned int i = 0; i < count; ++i)
        if (isKeyword(word, options[i].option))
            return &options[i];
    return nullptr;
}

// A texture map line: options, then the file name, which is the whole rest
// of the line (blanks and all). The map is made when the line names a file.
bool readMap(Library* l, TarnTextureMap** slot, const char* keyword)
{
    Scanner* s = l->s;
    // A later line for the same map replaces it whole, options and all.
    TarnTextureMap found;
    setMapStart(&found);
    bool ok = true;
    for (;;) {
        Word word = wordHere(s);
        if (word.size() < 2 || word.begin[0] != '-')
            break;
        const TarnMapOption* option = optionFor(word);
        if (!option) {
            // Not an option: a file whose name begins with "-".
            break;
        }
        s->cur = const_cast<char*>(word.end);
        void* member = memberOf<char>(&found, option->offset);
        if (option->kind == TARN_OPTION_NUMBERS) {
            ok = readOptionNumbers(l, static_cast<float*>(member), 1, int(option->count));
        } else if (option->kind == TARN_OPTION_SWITCH) {
            ok = readSwitch(l, static_cast<int*>(member));
        } else if (option->kind == TARN_OPTION_CHANNEL) {
            Word channel = wordHere(s);
            if (channel.size() != 1 || !strchr("rgbmlz", channel.begin[0]))
                ok = libraryError(l, "-imfchan takes one of r, g, b, m, l, z", channel);
            else
                found.channel = channel.begin[0];
            s->cur = const_cast<char*>(channel.end);
        } else {
            Word type = wordHere(s);
            free(found.type);
            found.type = nullptr;
            found.type = ownedCopy(type);
            s->cur = const_cast<char*>(type.end);
        }
        if (!ok) {
            free(found.type);
            return false;
        }
        found.setoptions |= option->bit;
    }
    Word name = takeRestOfLine(s);
    if (nameView(name).empty()) {
        l->warnings->add(std::string("nofile ") + keyword, l->file, l->line,
                         "skipped {n} \"" + std::string(keyword) +
                             "\" line{s} without a file name");
        free(found.type);
        return true;
    }
    TarnTextureMap* map = *slot ? *slot : static_cast<TarnTextureMap*>(malloc(sizeof found));
    try {
        if (!map)
            throw std::bad_alloc();
        found.file = ownedCopy(name);
    } catch (...) {
        if (map != *slot)
            free(map);
        free(found.type);
        throw;
    }
    if (map == *slot) {
        free(map->file);
        free(map->type);
    }
    *map = found;
    *slot = map;
    return true;
}

bool readColour(Library* l, float* rgb)
{
    Scanner* s = l->s;
    Word first = wordHere(s);
    if (isKeyword(first, "xyz")) {
        s->cur = const_cast<char*>(first.end);
    } else if (isKeyword(first, "spectral")) {
        l->warnings->add("spectral", l->file, l->line,
                         "skipped {n} spectral colour{s}: only numbers are kept");
        skipLine(s);
        return true;
    }
    float values[3] = {rgb[0], rgb[1], rgb[2]};
    if (readNumbers(s, values, 3, true) == 0)
        return libraryError(l, (wordText(l->keyword) + " needs one or three numbers").c_str(),
                            wordHere(s));
    memcpy(rgb, values, sizeof values);
    return true;
}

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
    const TarnMaterialField* field = fieldFor(keyword, false);
    if (!field) {
        if (const TarnMapField* map = mapFor(keyword))
            return readMap(l, mapSlot(m, *map), map->keyword);
        std::string name = shownText(keyword.begin, keyword.end);
        name = name.substr(1, name.size() - 2);
        l->warnings->add("mtl unknown " + name, l->file, l->line,
                         "skipped {n} line{s} of the unknown keyword \"" + name + "\"");
        skipLine(s);
        return true;
    }
    float* values = memberOf<float>(m, field->offset);
    float value;
    switch (field->kind) {
    case TARN_FIELD_COLOUR:
        if (!readColour(l, values))
            return false;
        break;
    case TARN_FIELD_NUMBER:
        if (!readNumber(s, values))
            return libraryError(l, (std::string(field->keyword) + " needs a number").c_str(),
                                wordHere(s));
        break;
    case TARN_FIELD_SHININESS:
        if (!readNumber(s, &value))
            return libraryError(l, "Ns needs a number", wordHere(s));
        *values = recordShininess(value);
        break;
    case TARN_FIELD_OPACITY: {
        Word halo = wordHere(s);
        if (isKeyword(halo, "-halo"))
            s->cur = const_cast<char*>(halo.end);
        if (!readNumber(s, &value))
            return libraryError(l, (wordText(keyword) + " needs a number").c_str(), wordHere(s));
        *values = isKeyword(keyword, field->keyword) ? value : 1.0f - value;
        break;
    }
    default: {
        Word word = wordHere(s);
        const char* p = word.begin;
        int64_t illum;
        if (!parseInteger(&p, &illum) || p != word.end || illum < 0 || illum > 100)
            return libraryError(l, "illum needs a whole number", word);
        s->cur = const_cast<char*>(word.end);
        *memberOf<int>(m, field->offset) = int(illum);
        break;
    }
    }
    m->setfields |= field->bit;
    return endLine(l);
}

// The real-file dialect: keywords are whole words in any case, "#" starts
// a comment, and lines before the first material are skipped.
struct RealDialect {
    Library* l;
    const std::string* name; // of the library, for each material
    std::vector<TarnMaterial>* materials;
    TarnMaterial* current;

    void startLine() { l->line = l->s->line; }
    bool isComment(Word keyword) const { return keyword.begin[0] == '#'; }
    bool isNewMaterial(Word keyword) const { return isKeyword(keyword, "newmtl"); }
    bool newMaterial()
    {
        Word rest = takeRestOfLine(l->s);
        if (materials->size() == materials->capacity()) // so that the push cannot throw
            materials->reserve(2 * materials->size() + 1);
        materials->push_back(defaultMaterial(""));
        current = &materials->back();
        free(current->name);
        current->name = nullptr;
        current->name = ownedCopy(rest);
        current->library = ownedCopy(*name);
        return true;
    }
    bool line(Word keyword)
    {
        l->keyword = keyword;
        if (!current) {
            l->warnings->add("before newmtl", l->file, l->line,
                             "skipped {n} line{s} before the first \"newmtl\": they belong to no "
                             "material");
            skipLine(l->s);
            return true;
        }
        return readField(l, current, keyword);
    }
};

bool walkLibrary(Library* l, const std::string& name, std::vector<TarnMaterial>* materials)
{
    Scanner* s = l->s;
    if (const char* encoding = wideEncoding(s->cur)) {
        fail(l->failure, false, "%s: the file is %s text; MTL files are read as UTF-8", l->file,
             encoding);
        return false;
    }
    skipByteOrderMark(s);
    size_t first = materials->size();
    RealDialect dialect = {l, &name, materials, nullptr};
    if (!walkLines(s, &dialect))
        return false;
    for (size_t i = first; i < materials->size(); ++i) {
        TarnMaterial* m = &(*materials)[i];
        m->diffuse[3] = m->optics.opacity;
    }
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
    if (librarySource) {
        if (!libraryBytes(file.c_str(), &bytes, &size))
            refusal = strerror(ENOENT);
    } else {
        stream = openRegularFile(file.c_str(), &refusal);
        if (!stream && errno == ENOMEM)
            throw std::bad_alloc(); // a library that is there but memory ran out
    }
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
    bool opened = stream && fstat(fileno(stream), &st) == 0;
    *again = false;
    try {
        if (bytes)
            *again = !files->emplace(uintptr_t(bytes), uint64_t(size)).second;
        else if (opened)
            *again = !files->emplace(uint64_t(st.st_dev), uint64_t(st.st_ino)).second;
    } catch (...) {
        if (stream)
            fclose(stream);
        throw;
    }
    if (*again) {
        if (stream)
            fclose(stream);
        return true;
    }
    Scanner s;
    scannerOpen(&s, stream ? Input(stream) : Input(bytes, size));
    Library library = {file.c_str(), &s, failure, warnings, 0, Word{nullptr, nullptr}};
    bool ok;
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
    if (opened && !unchangedSince(file.c_str(), st))
        return changedWhileRead(failure, file.c_str());
    return ok;
}

} // namespace tarn

// Has no return value: a failure goes to dieWith, while readMaterialLibrary hands it back to its
// caller.
void tarnReadMTL(TarnModel* model, const char* name)
{
    tarn::Failure failure = {};
    if (!tarn::readMaterialLibrary(model, name, &failure))
        tarn::dieWith(&failure);
}
