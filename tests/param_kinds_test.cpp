// The host side's table of parameter kinds: what each reader gets for a
// kind the table lacks, and the effect's name read from its about text.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "frei0r_kinds.h"
#include "frei0r_params.h"
#include "param_kinds.h"

namespace {

using velto::host::Param;

Param of_type(PF_ParamType type)
{
    Param p;
    p.def.param_type = type;
    p.name = "odd";
    p.def.u.sd.valid_min = 10;
    p.def.u.sd.valid_max = 20;
    p.def.u.sd.value = 15;
    return p;
}

TEST(ParamKinds, ATypeOutsideTheTableIsNamedByNumberTakesNoValueAndIsASliderToFrei0r)
{
    Param p = of_type(99);
    EXPECT_EQ(velto::host::kind_name(99), "type 99");
    const velto::host::KindFacts& k = velto::host::kind_facts(99);
    EXPECT_EQ(k.parse, nullptr);
    velto::host::KindCells cells;
    k.cells(p, false, cells);
    EXPECT_EQ(cells.dflt, "-");
    std::string json;
    k.json(p, false, json);
    EXPECT_EQ(json, "");
    // The framework registers an unknown kind code as an integer slider, so
    // frei0r sees one: 0..1 spans the valid range.
    const auto list = velto::frei0r::frei0r_params({Param{}, p});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].type, velto::frei0r::Type::Double);
    velto::frei0r::set_value(p, velto::frei0r::Value{{1.0, 0, 0}}, 8, 8);
    EXPECT_EQ(p.def.u.sd.value, 20);
    EXPECT_EQ(velto::frei0r::get_value(p, 8, 8).v[0], 1.0);
}

TEST(ParamKinds, EveryNamedKindHasItsOwnEntry)
{
    for (PF_ParamType t : {PF_Param_LAYER, PF_Param_SLIDER, PF_Param_FIX_SLIDER, PF_Param_ANGLE, PF_Param_CHECKBOX,
                           PF_Param_COLOR, PF_Param_POINT, PF_Param_POPUP, PF_Param_FLOAT_SLIDER, PF_Param_PATH,
                           PF_Param_GROUP_START, PF_Param_GROUP_END}) {
        EXPECT_EQ(velto::host::kind_facts(t).type, t);
        EXPECT_EQ(velto::host::kind_name(t).find("type "), std::string::npos) << t;
    }
}

// The frei0r mapping keeps its own table of kinds: every kind the host's
// table names has a row there, and none is left to the fallback.
TEST(ParamKinds, TheFrei0rMappingHasARowForEveryKindTheHostNames)
{
    const auto kinds = velto::host::known_kinds();
    EXPECT_GE(kinds.size(), 12u);
    for (PF_ParamType t : kinds) EXPECT_EQ(velto::frei0r::kind_mapping(t).kind, t) << velto::host::kind_name(t);
    EXPECT_EQ(velto::frei0r::kind_mapping(99).kind, -1);
}

TEST(Frei0rRecords, ValuesTravelThroughTheRecordOfTheirType)
{
    velto::frei0r::ColorRecord colour{0.25f, 0.5f, 1.0f};
    velto::frei0r::Value v = velto::frei0r::read_record(velto::frei0r::Type::Color, &colour);
    EXPECT_EQ(v.v[0], 0.25);
    EXPECT_EQ(v.v[2], 1.0);
    velto::frei0r::PositionRecord where{};
    velto::frei0r::write_record(velto::frei0r::Type::Position, velto::frei0r::Value{{0.125, 0.75, 9}}, &where);
    EXPECT_EQ(where.x, 0.125);
    EXPECT_EQ(where.y, 0.75);
    double one = 0;
    velto::frei0r::write_record(velto::frei0r::Type::Bool, velto::frei0r::Value{{1, 7, 7}}, &one);
    EXPECT_EQ(one, 1.0);
}

TEST(EffectName, IsTheAboutTextsFirstLineBeforeItsVersion)
{
    struct Case {
        const char* about;
        const char* name;
    } cases[] = {
        {"velto colorizer, v0.15 build 175 2008.02.27-23:32:49\r\rTints.\r\r", "velto colorizer"},
        {"fx, v2 extra, v1.0 build 1", "fx, v2 extra"},  // the last ", v" and a digit
        {"one, v1\nsecond, v2", "one"},
        {"no version here", ""},
        {"name, version 3", ""},
        {", v1.0 build 1", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(velto::frei0r::effect_name_from_about(c.about), c.name) << c.about;
}

}  // namespace

// One parser reads every whole number and every size the command line
// takes, so "+3" means 3 everywhere and no option takes spaces inside a
// number.
TEST(Text, IntegersAndSizesReadTheSameEverywhere)
{
    struct IntCase {
        const char* text;
        bool ok;
        long long value;
    } ints[] = {
        {"3", true, 3},      {"+3", true, 3},   {"-12", true, -12}, {"0", true, 0},
        {"", false, 0},      {"+", false, 0},   {"-", false, 0},    {" 3", false, 0},
        {"3 ", false, 0},    {"+-3", false, 0}, {"++3", false, 0},  {"3.0", false, 0},
        {"0x10", false, 0},  {"9223372036854775808", false, 0},
    };
    for (const IntCase& c : ints) {
        long long v = -999;
        EXPECT_EQ(velto::host::parse_integer(c.text, v), c.ok) << "'" << c.text << "'";
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    struct SizeCase {
        const char* text;
        bool ok;
        int w, h;
    } sizes[] = {
        {"7x5", true, 7, 5},   {"+7x5", true, 7, 5}, {"32767x1", true, 32767, 1},
        {" 7x 5", false, 0, 0}, {"7X5", false, 0, 0}, {"0x5", false, 0, 0},
        {"7x", false, 0, 0},    {"x5", false, 0, 0},  {"32768x1", false, 0, 0},
        {"7x5x3", false, 0, 0}, {"-7x5", false, 0, 0},
    };
    for (const SizeCase& c : sizes) {
        int w = 0, h = 0;
        EXPECT_EQ(velto::host::parse_size(c.text, w, h), c.ok) << "'" << c.text << "'";
        if (c.ok) {
            EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.w, c.h)) << c.text;
        }
    }
}
