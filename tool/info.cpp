// info.cpp: `tarn info`, what a model holds, for people or as JSON.
#include <charconv>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/escape.h"
#include "common/groups.h"
#include "tool.h"

using Json = nlohmann::ordered_json;
using tarn::escapedText;
using tarn::groupsInFileOrder;

// Binds the command's arguments to options; CLI11 writes them only when app.parse runs, so options
// must outlive that parse. runInfo then reads the model once and hands it, with the warnings kept
// while reading, to printJson or printText. Both printers draw on the same helpers for element
// counts, group materials, number text and the box, so a change to one of those shows in both
// outputs.
CLI::App* addInfoCommand(CLI::App& app, InfoOptions& options)
{
    CLI::App* command = app.add_subcommand("info", "Print what an OBJ model holds.");
    command->footer(
        "Prints the counts of positions, normals, texture coordinates, triangles, polylines and "
        "points (\"l\" and \"p\" lines, when the model has them), groups (each with its "
        "triangles and materials; empty groups are counted, not listed) and materials, "
        "what the reader skipped, and the box around the positions: its extents (size along x, "
        "y and z) and its corners. The file is read as exporters write OBJ files; with "
        "--strict, in the library's strict dialect.");
    command->add_option("FILE", options.path, "the OBJ file")->required();
    command->add_flag("--json", options.json, "print one JSON object instead of text");
    command->add_flag("--strict", options.strict, "read the strict OBJ dialect only");
    addThreadsOption(command, options.threads);
    return command;
}

// Shortest decimal text that reads back as the same float.
static std::string floatText(float value)
{
    // to_chars writes no terminating null, so the string is built from the range up to end. The
    // shortest form of a float, sign and exponent included, fits well within 32 bytes, which is
    // why the error code isn't looked at.
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// A group's polylines and points: records name their group by its place
// from the list's end.
struct ElementCounts {
    unsigned int lines = 0, points = 0;
};

// Tallies in one pass over each array, so the cost doesn't grow with groups times records. Index i
// of the result is a group's place in that numbering: line records with groups 0, 0 and 2 in a
// model of three groups give 2, 0 and 1 lines. The printers index it by position in
// groupsInFileOrder, so the two orders must agree.
static std::vector<ElementCounts> elementCounts(const TarnModel* model)
{
    std::vector<ElementCounts> counts(model->groupcount);
    // A null array counts as no records whatever linecount says, and a record whose group is out
    // of range is left out rather than written past the end of counts.
    for (unsigned int i = 0; model->lines && i < model->linecount; ++i)
        if (model->lines[i].group < counts.size())
            ++counts[model->lines[i].group].lines;
    for (unsigned int i = 0; model->points && i < model->pointcount; ++i)
        if (model->points[i].group < counts.size())
            ++counts[model->points[i].group].points;
    return counts;
}

// Returns null for an index without a material, which callers take as "no material". The pointer
// belongs to the model and is good only while the model lives.
static const char* materialName(const TarnModel* model, unsigned int material)
{
    if (!model->materials || material >= model->materialcount)
        return nullptr;
    return model->materials[material].name;
}

// The materials of a group's triangles, in the order first used; the
// group's own when it has no triangles.
static std::vector<const char*> groupMaterials(const TarnModel* model, const TarnGroup* group)
{
    // seen answers whether an index has come up before, while used keeps the order, which a set
    // alone would lose. Triangles with materials 2, 0, 2 give used = 2, 0.
    std::vector<unsigned int> used;
    std::unordered_set<unsigned int> seen;
    for (unsigned int i = 0; i < group->trianglecount; ++i) {
        unsigned int material = tarnTriangleMaterial(model, group, group->triangleidx[i]);
        if (seen.insert(material).second)
            used.push_back(material);
    }
    // An empty list here means that the group has no triangles, as each triangle's index is kept
    // at least once, even one that names no material.
    if (used.empty())
        used.push_back(group->material);
    std::vector<const char*> names;
    // Indices without a material drop out at this step, so the result can be empty and callers
    // have to cope with that.
    for (unsigned int material : used)
        if (const char* name = materialName(model, material))
            names.push_back(name);
    return names;
}

// The box around the positions and its size.
struct Box {
    float min[3], max[3], extents[3];
};

// Returns false and leaves box unset when there are no positions, so callers must test the result
// before they read it.
static bool measure(const TarnModel* model, Box* box)
{
    if (model->vertexcount == 0)
        return false;
    tarnBounds(model, box->min, box->max);
    // The cast is there because tarnExtents takes a non-const model, while the printers hold a
    // const one.
    tarnExtents(const_cast<TarnModel*>(model), box->extents);
    return true;
}

// JSON numbers that print as the float's shortest text, not its double.
static Json jsonFloats(const float* values, int count)
{
    // The detour through text matters: 0.1f widened to a double would print as
    // 0.10000000149011612, but "0.1" parsed as a double prints as 0.1.
    Json array = Json::array();
    for (int i = 0; i < count; ++i)
        array.push_back(std::stod(floatText(values[i])));
    return array;
}

// Whether a material's field or a map's option is shown: its file gave it,
// or the member (an int, or count floats) differs from its start value.
static bool shown(bool given, const char* member, bool integer, unsigned int count,
                  const float* start)
{
    if (given)
        return true;
    // Start values are stored as floats even for int members, so the first one is converted before
    // the comparison. An int member has just one value, and count isn't used for it.
    if (integer)
        return *reinterpret_cast<const int*>(member) != int(start[0]);
    const float* values = reinterpret_cast<const float*>(member);
    for (unsigned int i = 0; i < count; ++i)
        if (values[i] != start[i])
            return true;
    return false;
}

// A texture map: its file, and the options it was given or that differ
// from their defaults, under their names in the MTL file.
static Json mapJson(const TarnTextureMap& map)
{
    // file is put in first and ordered_json keeps insertion order, so it leads the object, with
    // the options after it in the order of the library's table.
    Json json = {{"file", map.file}};
    unsigned int count;
    const TarnMapOption* options = tarnMapOptions(&count);
    for (unsigned int i = 0; i < count; ++i) {
        const TarnMapOption& option = options[i];
        // The table gives each option's place as a byte offset into TarnTextureMap, hence the char
        // pointer. The member must then be read as the type its kind stands for: floats for
        // numbers, an int for a switch.
        const char* member = reinterpret_cast<const char*>(&map) + option.offset;
        const bool given = map.setoptions & option.bit;
        if (option.kind == TARN_OPTION_NUMBERS) {
            const float* values = reinterpret_cast<const float*>(member);
            // An option with one number becomes a plain JSON number and one with more becomes an
            // array, so readers of the output don't meet arrays of length one.
            if (shown(given, member, false, option.count, option.start))
                json[option.option] = option.count == 1 ? jsonFloats(values, 1)[0]
                                                        : jsonFloats(values, int(option.count));
        } else if (option.kind == TARN_OPTION_SWITCH) {
            if (shown(given, member, true, 1, option.start))
                json[option.option] = *reinterpret_cast<const int*>(member) != 0;
        } else if (option.kind == TARN_OPTION_CHANNEL) {
            // Channel and type ignore setoptions: they are shown just when they hold something,
            // since a zero channel or a null type has no text to print.
            if (map.channel)
                json[option.option] = std::string(1, map.channel);
        } else if (map.type) {
            json[option.option] = map.type;
        }
    }
    return json;
}

// A material: its name and, under their MTL keywords, the fields its
// library gave or that differ from their start values.
static Json materialJson(const TarnMaterial& m)
{
    Json json = {{"name", m.name}};
    unsigned int count;
    const TarnMaterialField* fields = tarnMaterialFields(&count);
    for (unsigned int i = 0; i < count; ++i) {
        const TarnMaterialField& field = fields[i];
        // Same scheme as in mapJson: the offset is in bytes from the start of the material. values
        // is formed for integer fields too but isn't read for them.
        const char* member = reinterpret_cast<const char*>(&m) + field.offset;
        const float* values = reinterpret_cast<const float*>(member);
        const bool integer = field.kind == TARN_FIELD_INTEGER;
        const unsigned int floats = field.kind == TARN_FIELD_COLOUR ? 3 : 1;
        // The test runs on the stored value, before shininess is rescaled, because field.start is
        // compared with the member as it stands in memory.
        if (!shown(m.setfields & field.bit, member, integer, floats, field.start))
            continue;
        if (integer) {
            // Shininess is held on a scale of 0 to 128, so a stored 32 is printed as 32 / 128 *
            // 1000 = 250. The result is narrowed to float first so that jsonFloats can give its
            // shortest text.
            json[field.keyword] = *reinterpret_cast<const int*>(member);
        } else if (field.kind == TARN_FIELD_SHININESS) {
            // On the file's scale of 0 to 1000.
            float ns = float(m.shininess / 128.0 * 1000.0);
            json[field.keyword] = jsonFloats(&ns, 1)[0];
        } else {
            Json numbers = jsonFloats(values, int(floats));
            json[field.keyword] = floats == 1 ? numbers[0] : numbers;
        }
    }
    unsigned int maps;
    const TarnMapField* mapFields = tarnMapFields(&maps);
    for (unsigned int i = 0; i < maps; ++i) {
        const TarnTextureMap* map = tarnMaterialMap(&m, &mapFields[i]);
        // A map without a file name is left out altogether, even if options were set for it, so
        // mapJson can rely on map.file not being null.
        if (map && map->file)
            json[mapFields[i].keyword] = mapJson(*map);
    }
    return json;
}

static void printJson(const TarnModel* model, const std::vector<std::string>& warnings, FILE* out)
{
    // Keys come out in the order they are assigned here, because Json is the ordered variant;
    // moving a line changes the output. Values that don't exist are written as null, so the
    // top-level keys are the same for every model.
    Json json;
    json["file"] = model->path;
    json["mtllib"] = model->mtllib ? Json(model->mtllib) : Json(nullptr);
    json["positions"] = model->vertexcount;
    json["colors"] = model->colors != nullptr;
    json["normals"] = model->normalcount;
    json["texcoords"] = model->texcoordcount;
    json["triangles"] = model->trianglecount;
    // The count is trusted only along with its array, in step with elementCounts, so this total
    // and the groups' own numbers rest on the same condition.
    json["lines"] = model->lines ? model->linecount : 0;
    json["points"] = model->points ? model->pointcount : 0;
    json["groups"] = Json::array();
    std::vector<ElementCounts> elements = elementCounts(model);
    // Position in file order, which is also the index into elements. It has to advance once for
    // each group, so a continue added to this loop would shift the counts of the groups after it.
    size_t place = 0;
    for (const TarnGroup* group : groupsInFileOrder(model)) {
        // This is the group's own material, while the materials array holds those its triangles
        // use; the two can differ.
        const char* material = materialName(model, group->material);
        Json materials = Json::array();
        for (const char* name : groupMaterials(model, group))
            materials.push_back(name);
        json["groups"].push_back({{"name", group->name},
                                  {"triangles", group->trianglecount},
                                  {"lines", elements[place].lines},
                                  {"points", elements[place].points},
                                  {"material", material ? Json(material) : Json(nullptr)},
                                  {"materials", materials}});
        ++place;
    }
    json["materials"] = Json::array();
    for (unsigned int i = 0; i < model->materialcount && model->materials; ++i)
        json["materials"].push_back(materialJson(model->materials[i]));
    json["warnings"] = warnings;
    Box box;
    if (measure(model, &box)) {
        json["extents"] = jsonFloats(box.extents, 3);
        json["bounds"] = {{"min", jsonFloats(box.min, 3)}, {"max", jsonFloats(box.max, 3)}};
    } else {
        json["extents"] = nullptr;
        json["bounds"] = nullptr;
    }
    // Names are bytes from the file: invalid UTF-8 is replaced, not fatal.
    std::string text = json.dump(2, ' ', false, Json::error_handler_t::replace);
    fprintf(out, "%s\n", text.c_str());
}

static std::string triple(const float* values)
{
    return floatText(values[0]) + " " + floatText(values[1]) + " " + floatText(values[2]);
}

static void printText(const TarnModel* model, const std::vector<std::string>& warnings, FILE* out)
{
    // Names come from the file: their control bytes would act on a terminal.
    fprintf(out, "file       %s\n", escapedText(model->path).c_str());
    if (model->mtllib)
        fprintf(out, "mtllib     %s\n", escapedText(model->mtllib).c_str());
    fprintf(out, "positions  %u%s\n", model->vertexcount, model->colors ? " with colours" : "");
    fprintf(out, "normals    %u\n", model->normalcount);
    fprintf(out, "texcoords  %u\n", model->texcoordcount);
    fprintf(out, "triangles  %u\n", model->trianglecount);
    // Decides once for the whole model whether group rows carry line and point columns, so that
    // the rows stay alike and a model of triangles only isn't cluttered with zeros.
    bool elements = model->lines || model->points;
    if (model->lines)
        fprintf(out, "lines      %u\n", model->linecount);
    if (model->points)
        fprintf(out, "points     %u\n", model->pointcount);
    std::vector<ElementCounts> counts = elementCounts(model);
    std::vector<const TarnGroup*> groups = groupsInFileOrder(model);
    unsigned int empty = 0;
    // Each comparison adds 0 or 1. With five groups, two of them without triangles, lines or
    // points, the header reads "3 (and 2 empty)".
    for (size_t i = 0; i < groups.size(); ++i)
        empty += groups[i]->trianglecount == 0 && !counts[i].lines && !counts[i].points;
    if (empty)
        fprintf(out, "groups     %u (and %u empty)\n", model->groupcount - empty, empty);
    else
        fprintf(out, "groups     %u\n", model->groupcount);
    for (size_t i = 0; i < groups.size(); ++i) {
        const TarnGroup* group = groups[i];
        // Must stay the same test as in the count above, or the number of rows won't match the
        // header.
        if (group->trianglecount == 0 && !counts[i].lines && !counts[i].points)
            continue;
        std::string shapes;
        if (elements)
            shapes = "  " + std::to_string(counts[i].lines) + " lines  " +
                     std::to_string(counts[i].points) + " points";
        std::vector<const char*> materials = groupMaterials(model, group);
        std::string names;
        for (const char* name : materials)
            names += (names.empty() ? "" : ", ") + escapedText(name);
        // The widths only pad: a name longer than 20 bytes is printed whole and pushes its row to
        // the right. "(none)" stands for a group none of whose materials could be named.
        fprintf(out, "  %-20s %8u triangles%s  %s %s\n", escapedText(group->name).c_str(),
                group->trianglecount, shapes.c_str(),
                materials.size() > 1 ? "materials" : "material",
                materials.empty() ? "(none)" : names.c_str());
    }
    fprintf(out, "materials  %u\n", model->materials ? model->materialcount : 0);
    for (unsigned int i = 0; i < model->materialcount && model->materials; ++i) {
        const TarnMaterial& m = model->materials[i];
        // The text form shows the diffuse map alone; the JSON form lists the other maps and the
        // fields as well.
        if (m.diffusemap && m.diffusemap->file)
            fprintf(out, "  %-20s map_Kd %s\n", escapedText(m.name).c_str(),
                    escapedText(m.diffusemap->file).c_str());
        else
            fprintf(out, "  %s\n", escapedText(m.name).c_str());
    }
    if (!warnings.empty()) {
        fprintf(out, "warnings   %zu\n", warnings.size());
        for (const std::string& warning : warnings)
            fprintf(out, "  %s\n", escapedText(warning.c_str()).c_str());
    }
    Box box;
    // Without positions there is no box, and both rows are left out, where the JSON form writes
    // null.
    if (measure(model, &box)) {
        fprintf(out, "extents    %s\n", triple(box.extents).c_str());
        fprintf(out, "bounds     %s to %s\n", triple(box.min).c_str(), triple(box.max).c_str());
    }
}

int runInfo(const InfoOptions& options, FILE* out)
{
    std::vector<std::string> warnings;
    // readModel prints the warnings and any error to standard error itself, so a failure needs no
    // message here. The copy in warnings is for the report.
    ModelPtr model = readModel(options.path, options.strict, options.threads, &warnings);
    if (!model)
        return 1;
    if (options.json)
        printJson(model.get(), warnings, out);
    else
        printText(model.get(), warnings, out);
    return 0;
}
