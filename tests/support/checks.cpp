// checks.cpp: the promises every model keeps.
#include "checks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

namespace fuzz {

// Checks a model against the rules it has to keep, and one model against another, and reports the
// first breach as text; null or an empty string means none was found. modelFault looks at a single
// model. writtenFault compares a model with what came back from a written file and allows for
// rounding, while modelDifference wants the same bits. readBackFault and exactCopyDifference do
// the writing and reading themselves and then call one of those two. readWith and
// readFromMemoryWith keep the model, error and warnings of one read, so that readingDifference can
// hold two reads of the same input against each other.
static bool inRange(unsigned int index, unsigned int count)
{
    // Indices count from 1, because entry 0 of each array is a spare. With a count of 8, index 8
    // passes while 0 and 9 fail.
    return index >= 1 && index <= count;
}

// An index that a triangle does not carry is 0.
static bool absentOrInRange(unsigned int index, unsigned int count)
{
    return index == 0 || index <= count;
}

// Runs before the other checks, which index these arrays without looking for null. With read set,
// the stricter rules for a model fresh from the reader apply too: an array exists exactly when its
// count is not zero, and there are no facet normals.
static const char* arrayFault(const TarnModel* model, bool read)
{
    if (!model->path)
        return "model without a path";
    // Needed even when vertexcount is 0, since the spare entry is read below without a further
    // test.
    if (!model->vertices)
        return "model without a vertex array";
    // Works in one direction only: a count needs its array, but an array with a count of 0 passes
    // unless read is set.
    if (model->normalcount && !model->normals)
        return "normals missing";
    if (model->texcoordcount && !model->texcoords)
        return "texture coordinates missing";
    if (model->facetnormcount && !model->facetnorms)
        return "facet normals missing";
    if (model->trianglecount && !model->triangles)
        return "triangles missing";
    if (read && (model->normals != nullptr) != (model->normalcount != 0))
        return "normals and normalcount disagree";
    if (read && (model->texcoords != nullptr) != (model->texcoordcount != 0))
        return "texcoords and texcoordcount disagree";
    if (read && (model->facetnorms || model->facetnormcount))
        return "facet normals after reading";

    // The spare entries read as zeros.
    for (int k = 0; k < 3; ++k) {
        if (model->vertices[k] != 0.0f)
            return "spare vertex entry not clear";
        if (model->normals && model->normals[k] != 0.0f)
            return "spare normal entry not clear";
        if (model->facetnorms && model->facetnorms[k] != 0.0f)
            return "spare facet normal entry not clear";
    }
    // Texture coordinates have two floats to an entry, so they can't share the loop over three
    // above.
    if (model->texcoords && (model->texcoords[0] != 0.0f || model->texcoords[1] != 0.0f))
        return "spare texture coordinate entry not clear";
    return nullptr;
}

static const char* triangleFault(const TarnModel* model)
{
    for (unsigned int i = 0; i < model->trianglecount; ++i) {
        const TarnTriangle* t = &model->triangles[i];
        for (int k = 0; k < 3; ++k) {
            // A corner must have a position, so 0 is a fault here, while 0 is allowed for normals
            // and texture coordinates.
            if (!inRange(t->vertexidx[k], model->vertexcount))
                return "vertex index out of range";
            if (!absentOrInRange(t->normalidx[k], model->normalcount))
                return "normal index out of range";
            if (!absentOrInRange(t->texcoordidx[k], model->texcoordcount))
                return "texture coordinate index out of range";
        }
        if (!absentOrInRange(t->facetnormidx, model->facetnormcount))
            return "facet normal index out of range";
    }
    return nullptr;
}

// Walks the list once and gathers what the checks after the loop need: the number of groups, the
// last group, and which triangles have been claimed. A list that loops back on itself ends the
// walk too, as it meets a name for the second time.
static const char* groupFault(const TarnModel* model)
{
    unsigned int groups = 0;
    unsigned long long grouped = 0;
    std::vector<bool> seen(model->trianglecount);
    std::unordered_set<std::string> names;
    const TarnGroup* last = nullptr;
    for (const TarnGroup* group = model->groups; group; group = group->next) {
        ++groups;
        last = group;
        if (!group->name)
            return "group without a name";
        if (!names.insert(group->name).second)
            return "two groups of one name";
        if (group->trianglecount && !group->triangleidx)
            return "group triangles missing";
        // Triangle indices count from 0, unlike the indices inside a triangle, so an index equal
        // to trianglecount is already out of range.
        for (unsigned int i = 0; i < group->trianglecount; ++i) {
            unsigned int index = group->triangleidx[i];
            if (index >= model->trianglecount)
                return "group names a triangle out of range";
            if (seen[index])
                return "a triangle in two groups";
            seen[index] = true;
        }
        grouped += group->trianglecount;
        // Without materials the only index allowed is 0.
        if (model->materialcount ? group->material >= model->materialcount : group->material != 0)
            return "group material out of range";
    }
    // An empty list leaves last null and fails here as well. The name can't be null, as the loop
    // has checked it.
    if (!last || strcmp(last->name, "default") != 0)
        return "the last group is not \"default\"";
    if (groups != model->groupcount)
        return "groupcount differs from the list";
    // No index is out of range or repeated by now, so the sum matches only if each triangle is in
    // exactly one group. With 4 triangles and groups holding {0, 2} and {1}, the sum is 3 and
    // triangle 3 is the one left out.
    if (grouped != model->trianglecount)
        return "groups do not hold every triangle";
    return nullptr;
}

static const char* materialFault(const TarnModel* model)
{
    if ((model->materials != nullptr) != (model->materialcount != 0))
        return "materials and materialcount disagree";
    for (unsigned int i = 0; i < model->materialcount; ++i)
        if (!model->materials[i].name)
            return "material without a name";
    // Has to follow the loop, which makes sure that the name passed to strcmp is not null.
    if (model->materialcount && strcmp(model->materials[0].name, "default") != 0)
        return "material 0 is not \"default\"";
    return nullptr;
}

// Polylines and points: corners within their array, positions and texture
// coordinates the model holds, a material and group it has.
static const char* elementFault(const TarnModel* model)
{
    // The corner array is shared by polylines and points, so it must exist if either does and be
    // absent if neither does.
    if ((model->lines || model->points) != (model->elementvertices != nullptr))
        return "polylines or points without corners, or corners without them";
    if (model->elementtexcoords && !model->elementvertices)
        return "texture coordinates of corners without corners";
    for (unsigned int c = 0; model->elementvertices && c < model->elementcornercount; ++c) {
        if (model->elementvertices[c] == 0 || model->elementvertices[c] > model->vertexcount)
            return "a corner of a polyline or points names a position the model lacks";
        // A texture coordinate of 0 passes: the corner has none.
        if (model->elementtexcoords && model->elementtexcoords[c] > model->texcoordcount)
            return "a corner of a polyline or points names a texture coordinate the model lacks";
    }
    for (int kind = 0; kind < 2; ++kind) {
        const TarnElement* records = kind ? model->points : model->lines;
        const unsigned int count = kind ? model->pointcount : model->linecount;
        for (unsigned int i = 0; records && i < count; ++i) {
            const TarnElement& e = records[i];
            // A polyline needs two corners, a set of points only one. The end is tested by
            // subtraction because first + count could wrap around; first is checked beforehand so
            // that the subtraction can't. With 10 corners, first 8 and count 3, 3 is more than the
            // 2 left and the record fails.
            if (e.count < (kind ? 1u : 2u) || e.first > model->elementcornercount ||
                e.count > model->elementcornercount - e.first)
                return "a polyline or points record beyond its corners";
            if (e.group >= model->groupcount)
                return "a polyline or points record in no group";
            if (model->materials ? e.material >= model->materialcount : e.material != 0)
                return "a polyline or points record with no such material";
        }
    }
    return nullptr;
}

// Returns the first fault found, or null. The order matters: the array checks come first because
// the later ones follow those pointers, and the element checks rely on materials and materialcount
// already agreeing.
const char* modelFault(const TarnModel* model, bool read)
{
    const char* fault = arrayFault(model, read);
    if (!fault)
        fault = triangleFault(model);
    if (!fault)
        fault = groupFault(model);
    if (!fault)
        fault = materialFault(model);
    if (!fault)
        fault = elementFault(model);
    return fault;
}

// Equal within an absolute part for values near zero and a relative part for large ones: the
// allowance is 5e-7 at 0 and about 0.0002 at 1000. The relative part is taken from a, the value
// that was written.
bool sameWrittenFloat(float a, float b)
{
    // NaN is unequal to itself, so it needs its own rule; two NaNs match whatever their bits.
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    // The tolerance below fails for infinities: two equal ones differ by NaN and would be refused,
    // while an infinite a would accept any finite b, as infinity <= infinity holds.
    if (std::isinf(a) || std::isinf(b))
        return a == b;
    return std::fabs(double(a) - double(b)) <= 5e-7 + std::fabs(double(a)) * 2e-7;
}

static bool sameWrittenShininess(float a, float b)
{
    // Written on the file's scale of 0 to 1000 and scaled back in floats.
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    if (std::isinf(a) || std::isinf(b))
        return a == b;
    // Wider than sameWrittenFloat to cover the extra rounding of the scaling: at 0.5 the allowance
    // is 1.5e-6.
    return std::fabs(double(a) - double(b)) <= 1e-6 + std::fabs(double(a)) * 1e-6;
}

// Compares count entries of width floats each and describes the first that differs. Both arrays
// must hold count entries besides the spare, so callers compare the counts first.
static std::string floatsFault(const char* what, const float* a, const float* b, unsigned int count,
                               int width)
{
    // Starts at width to skip the spare entry. For 2 entries of 3 floats, i runs from 3 to 8, and
    // i / width gives the entry number: float 7 belongs to entry 2. The sums are done in size_t so
    // that a large count doesn't wrap.
    for (size_t i = size_t(width); i < size_t(width) * (size_t(count) + 1); ++i) {
        if (!sameWrittenFloat(a[i], b[i])) {
            std::ostringstream fault;
            // Nine significant digits tell any two different floats apart, so the message never
            // shows the same number twice for a mismatch.
            fault.precision(9);
            fault << what << " " << i / size_t(width) << " came back with " << b[i] << " for "
                  << a[i];
            return fault.str();
        }
    }
    return "";
}

static std::string countFault(const char* what, unsigned int written, unsigned int back)
{
    if (written == back)
        return "";
    return std::string(what) + ": " + std::to_string(written) + " written, " +
           std::to_string(back) + " read back";
}

// True only if all three corners have an index. A triangle with one or two set counts as having
// none when the expected face is worked out.
static bool allSet(const unsigned int* idx)
{
    return idx[0] && idx[1] && idx[2];
}

// Holds only the name, the three colours and the shininess to account, each number within its
// tolerance.
static std::string writtenMaterialFault(const TarnMaterial* a, const TarnMaterial* b)
{
    if (strcmp(a->name, b->name) != 0)
        return std::string("material \"") + a->name + "\" came back as \"" + b->name + "\"";
    for (int k = 0; k < 3; ++k)
        if (!sameWrittenFloat(a->ambient[k], b->ambient[k]) ||
            !sameWrittenFloat(a->diffuse[k], b->diffuse[k]) ||
            !sameWrittenFloat(a->specular[k], b->specular[k]))
            return std::string("material \"") + a->name + "\" changed its colours";
    if (!sameWrittenShininess(a->shininess, b->shininess))
        return std::string("material \"") + a->name + "\" changed its shininess";
    return "";
}

// The corners of triangle t as the face line written for it reads back.
static std::string writtenTriangleFault(const TarnTriangle& t, const TarnTriangle& u,
                                        unsigned int mode)
{
    // Builds the indices the triangle should come back with, then compares them. Texture
    // coordinates and smooth normals are expected for all three corners or for none: normal
    // indices {4, 0, 5} should come back as {0, 0, 0}. In flat mode the facet normal stands at
    // each corner, so facetnormidx 7 should come back as {7, 7, 7}. Smooth takes precedence if
    // both bits are set.
    const unsigned int none[3] = {0, 0, 0};
    const unsigned int facet[3] = {t.facetnormidx, t.facetnormidx, t.facetnormidx};
    const unsigned int* texcoord =
        (mode & MODEL_TEXTURE) && allSet(t.texcoordidx) ? t.texcoordidx : none;
    const unsigned int* normal = none;
    if (mode & MODEL_SMOOTH)
        normal = allSet(t.normalidx) ? t.normalidx : none;
    else if (mode & MODEL_FLAT)
        normal = t.facetnormidx ? facet : none;
    if (memcmp(u.vertexidx, t.vertexidx, sizeof t.vertexidx) != 0)
        return "changed its positions";
    if (memcmp(u.texcoordidx, texcoord, sizeof u.texcoordidx) != 0)
        return "changed its texture coordinates";
    if (memcmp(u.normalidx, normal, sizeof u.normalidx) != 0)
        return "changed its normals";
    return "";
}

// Whether a material is the reader's own "default", as the reader makes it:
// that name, no line of a library, no map, and every field at the start
// value of the field table.
static bool readersOwnDefault(const TarnMaterial* m)
{
    if (strcmp(m->name, "default") != 0 || m->setfields)
        return false;
    unsigned int count;
    const TarnMapField* maps = tarnMapFields(&count);
    for (unsigned int i = 0; i < count; ++i)
        if (tarnMaterialMap(m, &maps[i]))
            return false;
    const TarnMaterialField* fields = tarnMaterialFields(&count);
    for (unsigned int i = 0; i < count; ++i) {
        const TarnMaterialField& field = fields[i];
        // The table gives each field's byte offset within the material, so a field added to the
        // table is checked without a change here.
        const char* member = reinterpret_cast<const char*>(m) + field.offset;
        // Start values are stored as numbers of another type than the member, so the start is
        // converted to int before comparing.
        if (field.kind == TARN_FIELD_INTEGER) {
            if (*reinterpret_cast<const int*>(member) != int(field.start[0]))
                return false;
            continue;
        }
        const float* values = reinterpret_cast<const float*>(member);
        // A colour has three components to compare, the other kinds just the first.
        for (unsigned int k = 0; k < (field.kind == TARN_FIELD_COLOUR ? 3u : 1u); ++k)
            if (values[k] != field.start[k])
                return false;
    }
    return true;
}

// Checks that back is what should come from writing model with this mode. Counts are compared
// before the contents they measure, as the loops over arrays use the counts of model to index both
// sides.
std::string writtenFault(const TarnModel* model, const TarnModel* back, unsigned int mode)
{
    // What is expected below follows the mode that tarnServableMode returns, not the one that was
    // asked for.
    mode = tarnServableMode(model, mode, TARN_FOR_WRITING, nullptr);
    // The model read back must be sound in itself first, because its indices are followed below
    // without further tests.
    if (const char* fault = modelFault(back, true))
        return std::string("the model read back: ") + fault;

    std::string fault = countFault("positions", model->vertexcount, back->vertexcount);
    if (fault.empty())
        fault = floatsFault("position", model->vertices, back->vertices, model->vertexcount, 3);
    if (!fault.empty())
        return fault;

    // A file has one kind of normal, so facet normals written in flat mode are expected back in
    // the ordinary normals array. With neither mode the expected count is 0, and any normal read
    // back is a fault.
    const float* normals = nullptr;
    unsigned int normalcount = 0;
    if (mode & MODEL_SMOOTH) {
        normals = model->normals;
        normalcount = model->normalcount;
    } else if (mode & MODEL_FLAT) {
        normals = model->facetnorms;
        normalcount = model->facetnormcount;
    }
    fault = countFault("normals", normalcount, back->normalcount);
    if (fault.empty() && normalcount)
        fault = floatsFault("normal", normals, back->normals, normalcount, 3);
    if (!fault.empty())
        return fault;

    unsigned int texcoordcount = mode & MODEL_TEXTURE ? model->texcoordcount : 0;
    fault = countFault("texture coordinates", texcoordcount, back->texcoordcount);
    if (fault.empty() && texcoordcount)
        fault =
            floatsFault("texture coordinate", model->texcoords, back->texcoords, texcoordcount, 2);
    if (fault.empty())
        fault = countFault("triangles", model->trianglecount, back->trianglecount);
    if (fault.empty())
        fault = countFault("groups", model->groupcount, back->groupcount);
    if (!fault.empty())
        return fault;

    // The reader puts its own "default" before the table that was written;
    // the writer leaves out a "default" that holds the reader's own values.
    bool library = (mode & MODEL_MATERIAL) && model->mtllib;
    if (library) {
        // The shift between the two tables. With 3 materials whose first is not the reader's own
        // default, 4 must come back and material i is found at i + 1; if the first is that
        // default, 3 come back and the places agree.
        const unsigned int offset = readersOwnDefault(&model->materials[0]) ? 0 : 1;
        fault = countFault("materials", model->materialcount + offset, back->materialcount);
        for (unsigned int i = 0; fault.empty() && i < model->materialcount; ++i)
            fault = writtenMaterialFault(&model->materials[i], &back->materials[i + offset]);
        if (!fault.empty())
            return fault;
    } else if (back->materials) {
        return "materials read back without a library written";
    }

    // Groups are matched by name, so their order in the list is free. Triangles are matched by
    // their place within the group, so a triangle's index in the whole model may change.
    for (const TarnGroup* group = model->groups; group; group = group->next) {
        const std::string name = std::string("group \"") + group->name + "\"";
        // The lookup takes a pointer to a model that isn't const; the result is only read here.
        const TarnGroup* other = tarnLookupGroup(const_cast<TarnModel*>(back), group->name);
        if (!other)
            return name + " is missing";
        // Must precede the loop over triangles, which uses the count of group to index other.
        fault =
            countFault((name + " triangles").c_str(), group->trianglecount, other->trianglecount);
        if (!fault.empty())
            return fault;
        // Materials are compared by name because their indices may be shifted by the reader's
        // default.
        if (library) {
            const char* written = model->materials[group->material].name;
            const char* read = back->materials[other->material].name;
            if (strcmp(written, read) != 0)
                return name + " came back with material \"" + read + "\" for \"" + written + "\"";
        } else if (other->material != 0) {
            return name + " came back with a material";
        }
        for (unsigned int i = 0; i < group->trianglecount; ++i) {
            fault = writtenTriangleFault(model->triangles[group->triangleidx[i]],
                                         back->triangles[other->triangleidx[i]], mode);
            if (!fault.empty())
                return name + " triangle " + std::to_string(i) + " " + fault;
        }
    }
    return "";
}

// Two null pointers are the same, and one null is a difference. Comparing bytes is stricter than
// comparing floats: 0.0 and -0.0 differ, while a NaN equals another with the same bits.
static bool sameBits(const void* a, const void* b, size_t size)
{
    return (a == nullptr) == (b == nullptr) && (!a || memcmp(a, b, size) == 0);
}

static bool sameString(const char* a, const char* b)
{
    return (a == nullptr) == (b == nullptr) && (!a || strcmp(a, b) == 0);
}

// Two maps, either of which may be missing: a map without a file is none.
static std::string mapDifference(const TarnTextureMap* x, const TarnTextureMap* y)
{
    // An empty map stands in for a missing one, so that a null pointer and a map without a file
    // compare as equal.
    const TarnTextureMap none = {};
    const TarnTextureMap& a = x ? *x : none;
    const TarnTextureMap& b = y ? *y : none;
    if (!sameString(a.file, b.file))
        return "file";
    // Neither has a file at this point, so whatever options the two carry make no difference.
    if (!a.file)
        return "";
    if (a.setoptions != b.setoptions)
        return "options given";
    if (!sameString(a.type, b.type))
        return "type";
    unsigned int count;
    const TarnMapOption* options = tarnMapOptions(&count);
    for (unsigned int i = 0; i < count; ++i) {
        const TarnMapOption& option = options[i];
        const char* here = reinterpret_cast<const char*>(&a) + option.offset;
        const char* there = reinterpret_cast<const char*>(&b) + option.offset;
        // The kind decides how many bytes count: numbers take option.count floats, a switch one
        // int and a channel one character.
        if (option.kind == TARN_OPTION_NUMBERS &&
            !sameBits(here, there, option.count * sizeof(float)))
            return "option values";
        if ((option.kind == TARN_OPTION_SWITCH && !sameBits(here, there, sizeof(int))) ||
            (option.kind == TARN_OPTION_CHANNEL && *here != *there))
            return "option switches";
    }
    return "";
}

// Every field the library's table names, bit for bit, then the maps.
static std::string materialDifference(const TarnMaterial& a, const TarnMaterial& b)
{
    if (!sameString(a.name, b.name))
        return "name";
    unsigned int count;
    const TarnMaterialField* fields = tarnMaterialFields(&count);
    for (unsigned int i = 0; i < count; ++i) {
        const TarnMaterialField& field = fields[i];
        // An integer field is one int; the others are as many floats as the table says.
        size_t size = field.kind == TARN_FIELD_INTEGER ? sizeof(int) : field.count * sizeof(float);
        if (!sameBits(reinterpret_cast<const char*>(&a) + field.offset,
                      reinterpret_cast<const char*>(&b) + field.offset, size))
            return field.name;
    }
    // Two materials can hold equal values and still differ in which fields were given, so this is
    // compared apart from the values.
    if (a.setfields != b.setfields)
        return "fields given";
    const TarnMapField* maps = tarnMapFields(&count);
    for (unsigned int i = 0; i < count; ++i) {
        std::string difference =
            mapDifference(tarnMaterialMap(&a, &maps[i]), tarnMaterialMap(&b, &maps[i]));
        if (!difference.empty())
            return std::string(maps[i].keyword) + " " + difference;
    }
    return "";
}

// Turns each polyline and set of points into a line of text, polylines first, so that records can
// be compared by names instead of indices. A polyline without a material library might read "l
// default/- 1 2/5": group, material, then corners with their texture coordinate if they have one.
// Material and corner indices are used unchecked, so the model should have passed modelFault.
std::vector<std::string> elementRecords(const TarnModel* m)
{
    std::vector<std::string> names; // by place from the list's end
    // Inserting at the front reverses the list, because a record's group number counts from the
    // tail. For the list B, A, default, names[0] is "default" and a record with group 2 belongs to
    // B.
    for (const TarnGroup* g = m->groups; g; g = g->next)
        names.insert(names.begin(), g->name);
    std::vector<std::string> records;
    const TarnElement* kinds[2] = {m->lines, m->points};
    const unsigned counts[2] = {m->linecount, m->pointcount};
    for (int kind = 0; kind < 2; ++kind)
        for (unsigned i = 0; kinds[kind] && i < counts[kind]; ++i) {
            const TarnElement& e = kinds[kind][i];
            std::ostringstream out;
            out << (kind ? "p " : "l ") << (e.group < names.size() ? names[e.group] : "?") << "/"
                << (m->materials ? m->materials[e.material].name : "-");
            for (unsigned c = e.first; c < e.first + e.count; ++c) {
                out << " " << m->elementvertices[c];
                if (m->elementtexcoords && m->elementtexcoords[c])
                    out << "/" << m->elementtexcoords[c];
            }
            records.push_back(out.str());
        }
    return records;
}

// Names the first thing in which two models differ, or returns an empty string. Unlike
// writtenFault it allows no rounding and no change of order. The library name is left out, which
// lets exactCopyDifference replace it.
std::string modelDifference(const TarnModel* a, const TarnModel* b)
{
    const struct {
        const char* what;
        unsigned int x, y;
    } counts[] = {
        {"vertexcount", a->vertexcount, b->vertexcount},
        {"normalcount", a->normalcount, b->normalcount},
        {"texcoordcount", a->texcoordcount, b->texcoordcount},
        {"facetnormcount", a->facetnormcount, b->facetnormcount},
        {"trianglecount", a->trianglecount, b->trianglecount},
        {"materialcount", a->materialcount, b->materialcount},
        {"groupcount", a->groupcount, b->groupcount},
        {"linecount", a->linecount, b->linecount},
        {"pointcount", a->pointcount, b->pointcount},
        {"elementcornercount", a->elementcornercount, b->elementcornercount},
    };
    // Has to come first: the byte sizes below are worked out from the counts of a and used on the
    // arrays of b as well.
    for (const auto& count : counts)
        if (count.x != count.y)
            return std::string(count.what) + " " + std::to_string(count.x) + " against " +
                   std::to_string(count.y);
    // The extra entry is the spare one, which is compared too. With 8 vertices this is 27 floats.
    // Colours have the same layout as positions.
    size_t positions = 3 * (size_t(a->vertexcount) + 1) * sizeof(float);
    if (!sameBits(a->vertices, b->vertices, positions))
        return "vertices";
    if (!sameBits(a->colors, b->colors, positions))
        return "colors";
    if (!sameBits(a->normals, b->normals, 3 * (size_t(a->normalcount) + 1) * sizeof(float)))
        return "normals";
    if (!sameBits(a->texcoords, b->texcoords, 2 * (size_t(a->texcoordcount) + 1) * sizeof(float)))
        return "texcoords";
    if (!sameBits(a->facetnorms, b->facetnorms,
                  3 * (size_t(a->facetnormcount) + 1) * sizeof(float)))
        return "facetnorms";
    if (!sameBits(a->lines, b->lines, a->linecount * sizeof(TarnElement)))
        return "lines";
    if (!sameBits(a->points, b->points, a->pointcount * sizeof(TarnElement)))
        return "points";
    size_t corners = a->elementcornercount * sizeof(unsigned int);
    if (!sameBits(a->elementvertices, b->elementvertices, corners))
        return "elementvertices";
    if (!sameBits(a->elementtexcoords, b->elementtexcoords, corners))
        return "elementtexcoords";
    // Compared one at a time so that the message can say which triangle differs.
    for (unsigned int i = 0; i < a->trianglecount; ++i) {
        const TarnTriangle &s = a->triangles[i], &t = b->triangles[i];
        if (memcmp(&s, &t, sizeof s) != 0)
            return "triangle " + std::to_string(i);
    }
    size_t perTriangle = size_t(a->trianglecount) * sizeof(unsigned int);
    if (!sameBits(a->trianglematerials, b->trianglematerials, perTriangle))
        return "trianglematerials";
    if (!sameBits(a->trianglesmoothing, b->trianglesmoothing, perTriangle))
        return "trianglesmoothing";
    const TarnGroup *g = a->groups, *h = b->groups;
    // Here the order of the list counts: both are walked in step, and the names must agree at each
    // place.
    for (; g && h; g = g->next, h = h->next) {
        if (strcmp(g->name, h->name) != 0)
            return std::string("group \"") + g->name + "\" against \"" + h->name + "\"";
        if (g->material != h->material)
            return std::string("material of group \"") + g->name + "\"";
        if (g->trianglecount != h->trianglecount ||
            (g->trianglecount &&
             memcmp(g->triangleidx, h->triangleidx, g->trianglecount * sizeof(unsigned int)) != 0))
            return std::string("triangles of group \"") + g->name + "\"";
    }
    // Reached with one list left over if it is longer than the other, which the equal groupcount
    // fields alone don't rule out.
    if (g || h)
        return "group list";
    // Guards the loop below, which indexes both tables.
    if ((a->materials == nullptr) != (b->materials == nullptr))
        return "materials";
    for (unsigned int i = 0; i < a->materialcount; ++i) {
        std::string difference = materialDifference(a->materials[i], b->materials[i]);
        if (!difference.empty())
            return std::string("material \"") + a->materials[i].name + "\": " + difference;
    }
    return "";
}

// Writes the model to path, replacing what was there, and compares the file's model by the
// tolerant rules. The result of the write isn't looked at; only what can be read back is.
std::string readBackFault(TarnModel* model, const std::string& path, unsigned int mode)
{
    tarnWriteOBJ(model, path.c_str(), mode);
    char error[512] = "";
    TarnModel* back = tarnTryReadOBJ(path.c_str(), error, sizeof error);
    if (!back)
        return std::string("the written file does not read back: ") + error;
    // The fault is a string of its own, so it stays valid once the model it describes is freed.
    std::string fault = writtenFault(model, back, mode);
    tarnFreeModel(back);
    return fault;
}

static void ignoreWarning(void*, const char*) {}

// Writes the model in exact form, reads it back and asks for the same bits. It changes the model,
// whose library name becomes copy.mtl, and it always uses the same file names, so calls running at
// the same time need different directories.
std::string exactCopyDifference(TarnModel* model, const std::string& dir)
{
    // Asks for just what the model holds, as anything left out of the file would show up as a
    // difference.
    unsigned int mode = MODEL_NONE;
    if (model->normals)
        mode |= MODEL_SMOOTH;
    if (model->texcoords)
        mode |= MODEL_TEXTURE;
    if (model->materials)
        mode |= MODEL_MATERIAL;
    // The old name is released with free and the new one comes from strdup, so the field keeps
    // holding memory from malloc.
    free(model->mtllib);
    model->mtllib = strdup("copy.mtl");
    std::string path = dir + "/copy.obj";
    TarnWriteOptions writing = tarnDefaultWriteOptions();
    writing.shortestfloats = 1;
    writing.exact = 1;
    writing.warning = ignoreWarning;
    char error[1024] = "";
    if (!tarnWriteOBJWithOptions(model, path.c_str(), mode, &writing, error, sizeof error))
        return std::string("write failed: ") + error;
    TarnReadOptions reading = tarnDefaultReadOptions();
    reading.warning = ignoreWarning;
    TarnModel* back = tarnReadOBJWithOptions(path.c_str(), &reading, error, sizeof error);
    if (!back)
        return std::string("read back failed: ") + error;
    std::string difference = modelDifference(model, back);
    tarnFreeModel(back);
    return difference;
}

// The user pointer must be a vector of strings. The message is copied into it, so it need not
// outlive the call.
static void collectWarning(void* user, const char* message)
{
    static_cast<std::vector<std::string>*>(user)->push_back(message);
}

// Reads a file and keeps everything the read produced, failed or not. The model is passed on in
// the Reading and isn't freed here.
Reading readWith(const std::string& path, int threads, bool strict, TarnProgressFunction progress,
                 void* progressuser)
{
    Reading reading;
    TarnReadOptions options = tarnDefaultReadOptions();
    options.strict = strict;
    options.threads = threads;
    options.progress = progress;
    options.progressuser = progressuser;
    options.warning = collectWarning;
    options.warninguser = &reading.warnings;
    char error[512] = "";
    reading.model = tarnReadOBJWithOptions(path.c_str(), &options, error, sizeof error);
    // The buffer starts out empty, so the error is an empty string if the reader wrote nothing to
    // it.
    reading.error = error;
    return reading;
}

namespace {

// The whole of a regular file, or nothing.
bool fileBytes(const char* path, std::string* bytes)
{
    // stat comes before fopen because a directory can be opened on some systems, and opening a
    // pipe could block.
    struct stat st;
    FILE* file = stat(path, &st) == 0 && S_ISREG(st.st_mode) ? fopen(path, "rb") : nullptr;
    if (!file)
        return false;
    char block[65536];
    // Appends until fread gives nothing, so the caller should pass an empty string. A file of
    // 100000 bytes arrives as 65536 and then 34464; an empty file succeeds with no bytes.
    for (size_t got; (got = fread(block, 1, sizeof block, file)) > 0;)
        bytes->append(block, got);
    fclose(file);
    return true;
}

// Libraries from the disk, kept until the read ends.
const char* diskLibrary(void* user, const char* path, size_t* size)
{
    // Null tells the reader that the library can't be had. Otherwise it gets a pointer into the
    // deque, which must outlive the read.
    auto* kept = static_cast<std::deque<std::string>*>(user);
    std::string bytes;
    if (!fileBytes(path, &bytes))
        return nullptr;
    // A deque leaves its elements in place when it grows at the end, so pointers returned earlier
    // stay valid. A vector could move its strings, and a short string keeps its characters inside
    // itself.
    kept->push_back(std::move(bytes));
    *size = kept->back().size();
    return kept->back().data();
}

} // namespace

// The counterpart of readWith for tarnReadOBJFromMemory: the same options except progress, with
// the file's bytes loaded here and its libraries supplied by diskLibrary.
Reading readFromMemoryWith(const std::string& path, int threads, bool strict)
{
    Reading reading;
    std::string bytes;
    if (!fileBytes(path.c_str(), &bytes)) {
        reading.model = nullptr;
        reading.error = "can't read " + path;
        return reading;
    }
    // Declared outside the read call because the reader uses pointers into it for as long as the
    // read goes on.
    std::deque<std::string> libraries;
    TarnReadOptions options = tarnDefaultReadOptions();
    options.strict = strict;
    options.threads = threads;
    options.warning = collectWarning;
    options.warninguser = &reading.warnings;
    options.library = diskLibrary;
    options.libraryuser = &libraries;
    char error[512] = "";
    // A copy of exactly its size, so that ASan sees any byte read beyond.
    std::vector<char> exact(bytes.begin(), bytes.end());
    reading.model = tarnReadOBJFromMemory(exact.data(), exact.size(), path.c_str(), &options, error,
                                          sizeof error);
    reading.error = error;
    return reading;
}

// Compares two reads from the outside in: errors, warnings, whether there is a model, library
// names, and last the models. Texts must match exactly and warnings must come in the same order.
std::string readingDifference(const Reading& a, const Reading& b)
{
    if (a.error != b.error)
        return "error \"" + a.error + "\" against \"" + b.error + "\"";
    // Runs to the longer of the two lists, so an extra warning is reported too. With 2 warnings
    // against 3, index 2 shows "(none)" on the first side.
    for (size_t i = 0; i < std::max(a.warnings.size(), b.warnings.size()); ++i) {
        const char* x = i < a.warnings.size() ? a.warnings[i].c_str() : "(none)";
        const char* y = i < b.warnings.size() ? b.warnings[i].c_str() : "(none)";
        if (strcmp(x, y) != 0)
            return "warning " + std::to_string(i) + " \"" + x + "\" against \"" + y + "\"";
    }
    // The negations turn the pointers into truth values, so only their presence is compared and
    // not the addresses.
    if (!a.model != !b.model)
        return "one reading gives a model, the other none";
    // Both reads failed with the same error and warnings, which counts as agreement.
    if (!a.model)
        return "";
    // A missing library name and an empty one are taken as the same.
    const char* x = a.model->mtllib ? a.model->mtllib : "";
    const char* y = b.model->mtllib ? b.model->mtllib : "";
    if (strcmp(x, y) != 0)
        return "mtllib";
    // The loop below indexes both lists by the count of a, so the counts must agree first.
    if (a.model->mtllibcount != b.model->mtllibcount)
        return "mtllibcount";
    for (unsigned int i = 0; i < a.model->mtllibcount; ++i)
        if (strcmp(a.model->mtllibs[i], b.model->mtllibs[i]) != 0)
            return "mtllibs";
    return modelDifference(a.model, b.model);
}

} // namespace fuzz
