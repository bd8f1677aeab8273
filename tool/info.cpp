// info.cpp: `tarn info`, what a model holds, for people or as JSON.
#include <charconv>
#include <vector>

#include <nlohmann/json.hpp>

#include "tool.h"

using Json = nlohmann::ordered_json;

CLI::App* addInfoCommand(CLI::App& app, InfoOptions& options)
{
    CLI::App* command = app.add_subcommand("info", "Print what an OBJ model holds.");
    command->footer(
        "Prints the counts of positions, normals, texture coordinates, triangles, groups (each "
        "with its triangles and material) and materials, and the box around the positions: its "
        "extents (size along x, y and z) and its corners.");
    command->add_option("FILE", options.path, "the OBJ file")->required();
    command->add_flag("--json", options.json, "print one JSON object instead of text");
    return command;
}

// Shortest decimal text that reads back as the same float.
static std::string floatText(float value)
{
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// Groups in the order in which the file introduced them ("default" first).
static std::vector<const TarnGroup*> groupsInFileOrder(const TarnModel* model)
{
    std::vector<const TarnGroup*> groups;
    for (const TarnGroup* group = model->groups; group; group = group->next)
        groups.push_back(group);
    return std::vector<const TarnGroup*>(groups.rbegin(), groups.rend());
}

static const char* materialName(const TarnModel* model, const TarnGroup* group)
{
    if (!model->materials || group->material >= model->materialcount)
        return nullptr;
    return model->materials[group->material].name;
}

// The box around the positions and its size.
struct Box {
    float min[3], max[3], extents[3];
};

static bool measure(const TarnModel* model, Box* box)
{
    if (model->vertexcount == 0)
        return false;
    tarnBounds(model, box->min, box->max);
    tarnExtents(const_cast<TarnModel*>(model), box->extents);
    return true;
}

// JSON numbers that print as the float's shortest text, not its double.
static Json jsonFloats(const float* values, int count)
{
    Json array = Json::array();
    for (int i = 0; i < count; ++i)
        array.push_back(std::stod(floatText(values[i])));
    return array;
}

static void printJson(const TarnModel* model, FILE* out)
{
    Json json;
    json["file"] = model->path;
    json["mtllib"] = model->mtllib ? Json(model->mtllib) : Json(nullptr);
    json["positions"] = model->vertexcount;
    json["normals"] = model->normalcount;
    json["texcoords"] = model->texcoordcount;
    json["triangles"] = model->trianglecount;
    json["groups"] = Json::array();
    for (const TarnGroup* group : groupsInFileOrder(model)) {
        const char* material = materialName(model, group);
        json["groups"].push_back({{"name", group->name},
                                  {"triangles", group->trianglecount},
                                  {"material", material ? Json(material) : Json(nullptr)}});
    }
    json["materials"] = Json::array();
    for (unsigned int i = 0; i < model->materialcount && model->materials; ++i)
        json["materials"].push_back(model->materials[i].name);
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

static void printText(const TarnModel* model, FILE* out)
{
    fprintf(out, "file       %s\n", model->path);
    if (model->mtllib)
        fprintf(out, "mtllib     %s\n", model->mtllib);
    fprintf(out, "positions  %u\n", model->vertexcount);
    fprintf(out, "normals    %u\n", model->normalcount);
    fprintf(out, "texcoords  %u\n", model->texcoordcount);
    fprintf(out, "triangles  %u\n", model->trianglecount);
    fprintf(out, "groups     %u\n", model->groupcount);
    for (const TarnGroup* group : groupsInFileOrder(model)) {
        const char* material = materialName(model, group);
        fprintf(out, "  %-20s %8u triangles  material %s\n", group->name, group->trianglecount,
                material ? material : "(none)");
    }
    fprintf(out, "materials  %u\n", model->materials ? model->materialcount : 0);
    for (unsigned int i = 0; i < model->materialcount && model->materials; ++i)
        fprintf(out, "  %s\n", model->materials[i].name);
    Box box;
    if (measure(model, &box)) {
        fprintf(out, "extents    %s\n", triple(box.extents).c_str());
        fprintf(out, "bounds     %s to %s\n", triple(box.min).c_str(), triple(box.max).c_str());
    }
}

int runInfo(const InfoOptions& options, FILE* out)
{
    ModelPtr model = readModel(options.path);
    if (!model)
        return 1;
    if (options.json)
        printJson(model.get(), out);
    else
        printText(model.get(), out);
    return 0;
}
