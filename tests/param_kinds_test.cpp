// The host side's table of parameter kinds: what each reader gets for a
// kind the table lacks, and the effect's name read from its about text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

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

// One sane record of every kind that takes a value.
std::vector<Param> sane_params()
{
    std::vector<Param> out;
    auto add = [&](PF_ParamType type, auto&& fill) {
        Param p;
        p.def.param_type = type;
        p.name = velto::host::kind_name(type);
        fill(p.def);
        out.push_back(p);
    };
    add(PF_Param_SLIDER, [](PF_ParamDef& d) {
        d.u.sd.valid_min = d.u.sd.slider_min = 2;
        d.u.sd.valid_max = d.u.sd.slider_max = 6;
        d.u.sd.dephault = d.u.sd.value = 4;
    });
    add(PF_Param_FIX_SLIDER, [](PF_ParamDef& d) {
        d.u.fd.valid_min = -65536;
        d.u.fd.valid_max = 3 * 65536;
        d.u.fd.dephault = d.u.fd.value = 32768;
    });
    add(PF_Param_FLOAT_SLIDER, [](PF_ParamDef& d) {
        d.u.fs_d.valid_min = 0;
        d.u.fs_d.valid_max = 4;
        d.u.fs_d.dephault = 1;
        d.u.fs_d.value = 1;
    });
    add(PF_Param_ANGLE, [](PF_ParamDef& d) { d.u.ad.dephault = d.u.ad.value = 90 * 65536; });
    add(PF_Param_CHECKBOX, [](PF_ParamDef& d) { d.u.bd.value = 1; });
    add(PF_Param_COLOR, [](PF_ParamDef& d) { d.u.cd.value = d.u.cd.dephault = PF_Pixel{255, 10, 20, 30}; });
    add(PF_Param_POINT, [](PF_ParamDef& d) { d.u.td.x_value = d.u.td.y_value = 5 * 65536; });
    add(PF_Param_POPUP, [](PF_ParamDef& d) {
        d.u.pd.num_choices = 3;
        d.u.pd.dephault = 2;
        d.u.pd.value = 2;
    });
    out.back().choices = {"right", "left", "down"};
    out.back().name_right = "right|left|down";
    return out;
}

// Every pick of every kind stays within the record's range, reads back
// through --set's parser from the text a report shows, and registration
// checks find nothing wrong with a sane record.
// Every colour value is read by one parser: hex with # or 0x, channels, or a
// CSS name; anything else is refused whole.
TEST(Text, ColoursReadInEveryForm)
{
    struct Case {
        const char* text;
        bool ok;
        std::uint8_t rgba[4];
    } cases[] = {
        {"#4080ff", true, {0x40, 0x80, 0xff, 255}},
        {"#4080ff10", true, {0x40, 0x80, 0xff, 0x10}},
        {"0x4080FF", true, {0x40, 0x80, 0xff, 255}},
        {"0X4080ff10", true, {0x40, 0x80, 0xff, 0x10}},
        {"1,2,3", true, {1, 2, 3, 255}},
        {" 1, 2 ,3,4", true, {1, 2, 3, 4}},
        {"red", true, {255, 0, 0, 255}},
        {"RebeccaPurple", true, {0x66, 0x33, 0x99, 255}},
        {"grey", true, {0x80, 0x80, 0x80, 255}},
        {"gray", true, {0x80, 0x80, 0x80, 255}},
        {"green", true, {0, 0x80, 0, 255}},  // CSS's green, not X11's
        {"aliceblue", true, {0xf0, 0xf8, 0xff, 255}},
        {"yellowgreen", true, {0x9a, 0xcd, 0x32, 255}},
        {"", false, {}},
        {"#", false, {}},
        {"#4080f", false, {}},
        {"#4080ffg0", false, {}},
        {"0x", false, {}},
        {"0x4080ff1", false, {}},
        {"4080ff", false, {}},
        {"0x-40080", false, {}},
        {"1,2", false, {}},
        {"1,2,3,4,5", false, {}},
        {"1,2,256", false, {}},
        {"1,,3", false, {}},
        {"redd", false, {}},
        {"red ", false, {}},
        {"light blue", false, {}},
    };
    for (const Case& c : cases) {
        std::uint8_t got[4] = {7, 7, 7, 7};
        EXPECT_EQ(velto::host::parse_colour(c.text, got), c.ok) << "'" << c.text << "'";
        if (c.ok) {
            for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], c.rgba[i]) << "'" << c.text << "' channel " << i;
        } else {
            for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], 7) << "'" << c.text << "' refused but written";
        }
    }
    // Every name reads, to the value colour_by_name gives, in any case.
    const auto& names = velto::host::colour_names();
    EXPECT_EQ(names.size(), 148u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    for (const std::string& n : names) {
        std::string upper = n;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        std::uint8_t got[4] = {};
        ASSERT_TRUE(velto::host::parse_colour(upper, got)) << upper;
        const long rgb = velto::host::colour_by_name(n);
        EXPECT_EQ(got[0], (rgb >> 16) & 255) << n;
        EXPECT_EQ(got[1], (rgb >> 8) & 255) << n;
        EXPECT_EQ(got[2], rgb & 255) << n;
    }
}

// A slip of a letter or two, or two letters swapped, finds the word meant;
// a word that is not close finds nothing.
TEST(Text, TheClosestWordIsASlipAwayOrNone)
{
    const std::vector<std::string> words = {"color count", "color 1", "direction", "down", "up", "cornflowerblue"};
    struct Case {
        const char* word;
        const char* near;
    } cases[] = {
        {"colour count", "color count"}, {"COLOR COUNT", "color count"}, {"dierction", "direction"},
        {"dwn", "down"},                 {"cornflowerblu", "cornflowerblue"}, {"zzz", ""},
        {"o", ""},                       {"", ""},                         {"count", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(velto::host::closest(c.word, words), c.near) << c.word;
}

TEST(ParamKinds, PicksStayInRangeAndReadBackThroughSet)
{
    using velto::host::Pick;
    std::uint64_t state = 12345;
    const velto::host::Random random = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state ^ (state >> 29);
    };
    for (const Param& sane : sane_params()) {
        const auto& kind = velto::host::kind_facts(sane.def.param_type);
        ASSERT_NE(kind.pick, nullptr) << sane.name;
        EXPECT_TRUE(kind.row_problems(sane).empty()) << sane.name;
        for (Pick pick : {Pick::minimum, Pick::maximum, Pick::dflt, Pick::random, Pick::any}) {
            for (int round = 0; round < 40; ++round) {
                Param p = sane;
                kind.pick(p, pick, random, 64, 48);
                EXPECT_EQ(kind.value_problem(p), "") << sane.name << " pick " << static_cast<int>(pick);
                if (pick == Pick::any) continue;  // any 16.16 value need not have a short text
                std::string text = kind.shown(p);
                if (sane.def.param_type == PF_Param_POPUP) text = text.substr(0, text.find(' '));
                Param back = sane;
                EXPECT_EQ(kind.parse(back, text), "") << sane.name << " '" << text << "'";
                EXPECT_EQ(kind.shown(back), kind.shown(p)) << sane.name << " '" << text << "'";
            }
        }
    }
}

TEST(ParamKinds, RowChecksNameWhatIsWrong)
{
    auto rows = sane_params();
    auto problems = [](const Param& p) {
        std::string all;
        for (const std::string& t : velto::host::kind_facts(p.def.param_type).row_problems(p)) all += t + ";";
        return all;
    };
    Param slider = rows[0];
    slider.def.u.sd.dephault = 100;
    EXPECT_EQ(problems(slider), ": its default 100 is outside its range 2 to 6;");
    Param box = rows[4];
    box.def.u.bd.value = 3;
    EXPECT_EQ(problems(box), ": a check box starts at 3; on is 1 and off 0;");
    Param popup = rows[7];
    popup.def.u.pd.num_choices = 4;
    EXPECT_EQ(problems(popup), ": num_choices is 4 but its list \"right|left|down\" has 3;");
    EXPECT_EQ(problems(of_type(99)), " has type 99, which no host knows;");
}

// --set's help lists every kind that takes a value, with its syntax.
TEST(ParamKinds, SetHelpListsEveryKindThatTakesAValue)
{
    const std::string help = velto::host::kind_syntax_help(2, 23);
    for (PF_ParamType t : velto::host::known_kinds()) {
        const auto& k = velto::host::kind_facts(t);
        if (!k.syntax) continue;
        EXPECT_NE(help.find(k.syntax), std::string::npos) << velto::host::kind_name(t);
    }
    EXPECT_NE(help.find("  fixed/float slider   a decimal number"), std::string::npos) << help;
}
