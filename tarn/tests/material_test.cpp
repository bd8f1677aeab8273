// The MTL field tables, checked through the reader and the writer: a wrong
// place, bit or start value in a row shows as a field read into another or
// written without its line.
#include "support.h"

#include "checks.h"

#include <cstring>
#include <string>

namespace {

// The model has no geometry, only the mtllib line, so the materials come from the library alone.
// The file names are fixed: each call replaces the files of the one before in the same directory.
// A failed read is reported here but still returns null, so callers must check the result before
// using it.
ModelPtr readReal(const TempDir& dir, const std::string& library)
{
    dir.write("lib.mtl", library);
    std::string path = dir.write("model.obj", "mtllib lib.mtl\n");
    TarnReadOptions options = tarnDefaultReadOptions();
    options.warning = [](void*, const char*) {};
    char error[512] = "";
    TarnModel* model = tarnReadOBJWithOptions(path.c_str(), &options, error, sizeof error);
    EXPECT_TRUE(model) << error;
    return ModelPtr(model);
}

// Goes by the offset in the table row and not by a member name, so a row with a wrong offset reads
// the wrong bytes and fails the comparison.
const char* memberOf(const TarnMaterial& m, size_t offset)
{
    return reinterpret_cast<const char*>(&m) + offset;
}

// The floats of a field as the record holds them (an integer as a float).
std::vector<float> valuesOf(const TarnMaterial& m, const TarnMaterialField& field)
{
    if (field.kind == TARN_FIELD_INTEGER)
        return {float(*reinterpret_cast<const int*>(memberOf(m, field.offset)))};
    const float* values = reinterpret_cast<const float*>(memberOf(m, field.offset));
    return std::vector<float>(values, values + field.count);
}

// Gives the table's start values in the same form as valuesOf(), so the two can be compared
// directly. An integer row must therefore have a count of 1, as valuesOf() returns one value for
// it.
std::vector<float> startOf(const TarnMaterialField& field)
{
    return std::vector<float>(field.start, field.start + field.count);
}

// A line for the field with values unlike its start, and what it holds then.
std::string lineFor(const TarnMaterialField& field, const char* keyword, std::vector<float>* held)
{
    *held = startOf(field);
    // held begins as the start values, so whatever the line does not give keeps its start. A
    // colour line, for instance, changes only the first three floats.
    switch (field.kind) {
    case TARN_FIELD_COLOUR:
        (*held)[0] = 0.25f, (*held)[1] = 0.5f, (*held)[2] = 0.75f;
        return std::string(keyword) + " 0.25 0.5 0.75";
    // Shininess is held on another scale than it is written: 500 * 128 / 1000 = 64.
    case TARN_FIELD_SHININESS:
        (*held)[0] = 64.0f;
        return std::string(keyword) + " 500";
    // Tr gives transparency, the complement of opacity, so "Tr 0.25" is held as 1 - 0.25 = 0.75,
    // while the other keyword holds 0.25 as it stands. The keyword has to decide, because both can
    // belong to one row.
    case TARN_FIELD_OPACITY:
        (*held)[0] = strcmp(keyword, "Tr") == 0 ? 0.75f : 0.25f;
        return std::string(keyword) + " 0.25";
    case TARN_FIELD_INTEGER:
        (*held)[0] = 7.0f;
        return std::string(keyword) + " 7";
    default:
        (*held)[0] = 0.375f;
        return std::string(keyword) + " 0.375";
    }
}

} // namespace

TEST(MaterialFields, EachLineFillsItsOwnFieldInBothDialectsAndIsWrittenBack)
{
    unsigned int count;
    const TarnMaterialField* fields = tarnMaterialFields(&count);
    // A row added to the table must be counted here. If its kind is new, lineFor() also needs a
    // case, unless one float of 0.375 suits it.
    ASSERT_EQ(count, 16u);
    for (unsigned int i = 0; i < count; ++i) {
        const TarnMaterialField& field = fields[i];
        for (const char* keyword : {field.keyword, field.alias}) {
            if (!keyword)
                continue;
            SCOPED_TRACE(keyword);
            std::vector<float> held;
            std::string line = lineFor(field, keyword, &held);
            TempDir dir;
            ModelPtr real = readReal(dir, "newmtl m\n" + line + "\n");
            ASSERT_TRUE(real);
            // One material comes before those of the library, so "newmtl m" is at index 1.
            ASSERT_EQ(real->materialcount, 2u);
            const TarnMaterial& m = real->materials[1];
            EXPECT_EQ(m.setfields, field.bit);
            // Compares the whole table after each single line, so a value that lands in another
            // row's field shows up there as well as in its own. An opacity line is the one case
            // that changes two rows: after "Tr 0.25" both the opacity and the fourth float of the
            // diffuse colour are 0.75.
            for (unsigned int k = 0; k < count; ++k) {
                std::vector<float> expected = k == i ? held : startOf(fields[k]);
                // This dialect gives the diffuse colour the opacity as its alpha.
                if (fields[k].bit == TARN_MTL_KD && field.kind == TARN_FIELD_OPACITY)
                    expected[3] = held[0];
                EXPECT_EQ(valuesOf(m, fields[k]), expected) << fields[k].keyword;
            }

            // The strict dialect reads its own fields only.
            ModelPtr strict = readModelText(dir, "mtllib lib.mtl\n");
            // Reads the same lib.mtl again. This reader leaves setfields at 0 even for a field it
            // fills, and an opacity line leaves the diffuse alpha at its start.
            ASSERT_TRUE(strict);
            const TarnMaterial& s = strict->materials[1];
            EXPECT_EQ(s.setfields, 0u);
            for (unsigned int k = 0; k < count; ++k)
                EXPECT_EQ(valuesOf(s, fields[k]),
                          k == i && field.strict ? held : startOf(fields[k]))
                    << fields[k].keyword;

            // Has to run before the next line, which reads the copy.mtl it leaves in the
            // directory. An empty string means that the copy matched.
            EXPECT_EQ(fuzz::exactCopyDifference(real.get(), dir.path()), "");
            std::string written = readText(dir.file("copy.mtl"));
            // The search is for the main keyword even when the line was read through the alias, as
            // the writer uses only the former. The leading newline ties the match to the start of
            // a line.
            EXPECT_NE(written.find("\n" + std::string(field.keyword) + " "), std::string::npos)
                << written;
        }
    }
}

TEST(MaterialMaps, EachKeywordMakesOnlyItsOwnMap)
{
    unsigned int count;
    const TarnMapField* maps = tarnMapFields(&count);
    ASSERT_EQ(count, unsigned(TARN_TEXTURE_MAPS));
    TempDir dir;
    // A material without map lines must give null for every row.
    ModelPtr none = readReal(dir, "newmtl plain\nKd 1 0 0\n");
    ASSERT_TRUE(none);
    for (unsigned int k = 0; k < count; ++k)
        EXPECT_EQ(tarnMaterialMap(&none->materials[1], &maps[k]), nullptr) << maps[k].keyword;

    for (unsigned int i = 0; i < count; ++i)
        for (const char* keyword : {maps[i].keyword, maps[i].alias}) {
            if (!keyword)
                continue;
            SCOPED_TRACE(keyword);
            // The file name contains a space, so the reader must end the options after "-s 2" and
            // take the rest of the line as the name.
            ModelPtr model =
                readReal(dir, "newmtl m\n" + std::string(keyword) + " -s 2 wood grain.png\n");
            ASSERT_TRUE(model);
            const TarnMaterial& m = model->materials[1];
            for (unsigned int k = 0; k < count; ++k) {
                const TarnTextureMap* map = tarnMaterialMap(&m, &maps[k]);
                // An alias must fill the map of its own row and leave the others null.
                if (k != i) {
                    EXPECT_EQ(map, nullptr) << maps[k].keyword;
                    continue;
                }
                ASSERT_NE(map, nullptr);
                EXPECT_STREQ(map->file, "wood grain.png");
                EXPECT_EQ(map->scale[0], 2.0f);
                EXPECT_EQ(map->setoptions, unsigned(TARN_MAP_S));
            }
            EXPECT_EQ(fuzz::exactCopyDifference(model.get(), dir.path()), "");
            // The writer gives all three scales, so "-s 2" comes back as "-s 2 1 1", with the two
            // left out at their start value of 1.
            EXPECT_NE(readText(dir.file("copy.mtl"))
                          .find("\n" + std::string(maps[i].keyword) + " -s 2 1 1 wood grain.png\n"),
                      std::string::npos);
        }
}

TEST(MaterialMaps, EachOptionFillsItsOwnPlaceAndIsWrittenBack)
{
    // The rows follow the order of the option table. Each has to give a value unlike the option's
    // start, and in the very form the writer uses, because the same words are searched for in the
    // copy: a bare "-s 3" would come back with three numbers and not match.
    struct Case {
        const char* option;
        const char* words;
    } const cases[] = {
        {"-o", "0.5 0.25 0.125"}, {"-s", "3 4 5"},    {"-t", "0.5 0.5 0"}, {"-bm", "0.25"},
        {"-boost", "2"},          {"-mm", "0.1 0.9"}, {"-texres", "512"},  {"-clamp", "on"},
        {"-blendu", "off"},       {"-blendv", "off"}, {"-cc", "on"},       {"-imfchan", "z"},
        {"-type", "cube_top"},
    };
    unsigned int count;
    const TarnMapOption* options = tarnMapOptions(&count);
    ASSERT_EQ(count, sizeof cases / sizeof *cases);
    // A fresh map supplies the start values to compare with; the test owns it and frees it at the
    // end.
    TarnTextureMap* start = tarnNewTextureMap(nullptr);
    ASSERT_TRUE(start);
    TempDir dir;
    for (unsigned int i = 0; i < count; ++i) {
        const TarnMapOption& option = options[i];
        ASSERT_STREQ(option.option, cases[i].option);
        SCOPED_TRACE(option.option);
        std::string words = std::string(option.option) + " " + cases[i].words;
        ModelPtr model = readReal(dir, "newmtl m\nmap_Kd " + words + " a.png\n");
        ASSERT_TRUE(model);
        const TarnTextureMap* map = model->materials[1].diffusemap;
        ASSERT_NE(map, nullptr);
        EXPECT_STREQ(map->file, "a.png");
        EXPECT_EQ(map->setoptions, option.bit);
        // Every other option keeps its start value.
        for (unsigned int k = 0; k < count; ++k) {
            const TarnMapOption& other = options[k];
            // The kind decides how many bytes to compare. A size of 0 marks the remaining kind,
            // whose value is held through the pointer type and is checked for null instead.
            size_t size = other.kind == TARN_OPTION_NUMBERS   ? other.count * sizeof(float)
                          : other.kind == TARN_OPTION_SWITCH  ? sizeof(int)
                          : other.kind == TARN_OPTION_CHANNEL ? sizeof(char)
                                                              : 0;
            const char* here = reinterpret_cast<const char*>(map) + other.offset;
            const char* there = reinterpret_cast<const char*>(start) + other.offset;
            // One check covers both sides: the bytes must equal the start for every other option
            // (k != i) and must differ from it for the option under test.
            if (size)
                EXPECT_EQ(memcmp(here, there, size) == 0, k != i) << other.option;
            else
                EXPECT_EQ(map->type == nullptr, k != i) << other.option;
        }
        EXPECT_EQ(fuzz::exactCopyDifference(model.get(), dir.path()), "");
        EXPECT_NE(readText(dir.file("copy.mtl")).find("map_Kd " + words + " a.png\n"),
                  std::string::npos)
            << readText(dir.file("copy.mtl"));
    }
    tarnFreeTextureMap(start);
}
