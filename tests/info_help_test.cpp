// velto-host info shows each parameter's help line as the effect's own
// table gives it: this program is linked with one effect, as the editors'
// generator is, reads the effect's g_help, and checks velto-host info (text
// and --json) on the effect's bundle against it. A bundle whose effect has
// no table shows no line for its own rows; the framework's stamp rows keep
// theirs.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "info.h"
#include "json_value.h"
#include "velto_ae_param_help.h"
#include "velto_host.h"
#include "velto_host_run.h"

// The effect's table, where it has one.
extern "C" const ns_ae_param_help g_help[] __attribute__((weak));

using velto::cli::JsonValue;
using velto::host::Effect;
using velto::host::Host;
using velto::host::HostOptions;

namespace {

const std::string kBundle = VELTO_BUNDLE;

// The line the bundle should tell for the parameter ID: the framework's
// own for its rows, else the effect's; empty for none.
std::string own_line(long id)
{
    const char* line = ns_ae_help_line(g_help, static_cast<A_long>(id));
    return line ? line : "";
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// info's report of the bundle, made in this process by a host that offers
// our suites or only the host application's.
std::string report(bool offer_extensions, bool json)
{
    HostOptions o;
    o.offer_extensions = offer_extensions;
    Host h(Effect::load(kBundle), o);
    EXPECT_EQ(h.about(), PF_Err_NONE);
    const std::string about = h.return_msg();
    EXPECT_EQ(h.global_setup(), PF_Err_NONE);
    EXPECT_EQ(h.params_setup(), PF_Err_NONE);
    std::string r = json ? velto::cli::info_json(h, about, kBundle) : velto::cli::info_text(h, about, kBundle);
    EXPECT_EQ(h.global_setdown(), PF_Err_NONE);
    EXPECT_TRUE(h.problems().empty()) << h.problems()[0];
    return r;
}

JsonValue parsed(const std::string& text)
{
    std::string why;
    std::optional<JsonValue> v = velto::cli::parse_json(text, why);
    EXPECT_TRUE(v) << why << "\n" << text;
    return v ? *v : JsonValue{};
}

// The ids of the effect's own rows that have a line in its table.
std::set<long> table_ids()
{
    std::set<long> ids;
    for (const ns_ae_param_help* h = g_help; h && h->text; ++h) ids.insert(h->id);
    return ids;
}

}  // namespace

TEST(INFO_HELP_SUITE, JsonGivesEveryParameterItsLineOrNull)
{
    velto::test::Scratch s;
    const velto::test::Run r = velto::test::velto_host(s, {"info", kBundle, "--json"});
    ASSERT_EQ(r.status, 0) << r.output;
    const JsonValue report = parsed(r.output);
    const JsonValue* params = report.find("params");
    ASSERT_TRUE(params && params->kind == JsonValue::Kind::array) << r.output;
    ASSERT_GT(params->items.size(), 1u);
    std::set<long> effect_ids_told, framework_ids_told;
    for (const JsonValue& p : params->items) {
        const long id = static_cast<long>(p.find("id")->integer().value());
        const JsonValue* help = p.find("help");
        ASSERT_TRUE(help) << "parameter " << id << " has no \"help\" member";
        const std::string want = own_line(id);
        if (want.empty()) {
            EXPECT_EQ(help->kind, JsonValue::Kind::null) << "parameter " << id << ": " << help->text;
            continue;
        }
        ASSERT_TRUE(help->is_string()) << "parameter " << id;
        EXPECT_EQ(help->text, want) << "parameter " << id;
        (id <= NS_AE_LAST_EFFECT_ID ? effect_ids_told : framework_ids_told).insert(id);
    }
    // Every line of the effect's table reached the report (none where it
    // has no table), and every line of the framework's.
    EXPECT_EQ(effect_ids_told, table_ids());
    std::set<long> framework_ids;
    for (const ns_ae_param_help* h = ns_ae_framework_help; h->text; ++h) framework_ids.insert(h->id);
    EXPECT_EQ(framework_ids_told, framework_ids);
}

TEST(INFO_HELP_SUITE, TextPutsEachLineUnderItsRowAndLeavesTheRowsAsAPlainHostShowsThem)
{
    // A host of the application's suites only is told no line: its report
    // is the table without help.
    const JsonValue plain_json = parsed(report(false, true));
    for (const JsonValue& p : plain_json.find("params")->items)
        EXPECT_EQ(p.find("help")->kind, JsonValue::Kind::null) << json_text(p);

    // velto-host's text is that plain report with each parameter's line
    // below its row, starting under its name.
    const std::vector<std::string> plain = lines_of(report(false, false));
    std::vector<std::string> want;
    std::size_t name_column = std::string::npos;
    std::size_t row = 0;
    for (const std::string& l : plain) {
        want.push_back(l);
        if (name_column == std::string::npos) {
            if (l.rfind("index", 0) == 0) name_column = l.find("name");
            continue;
        }
        std::istringstream cells(l);
        long index = -1, row_id = -1;
        cells >> index >> row_id;
        ASSERT_EQ(index, static_cast<long>(row)) << l;
        ++row;
        const std::string line = own_line(row_id);
        if (!line.empty()) want.push_back(std::string(name_column, ' ') + line);
    }
    ASSERT_NE(name_column, std::string::npos) << "no table header";
    ASSERT_GT(row, 1u);

    velto::test::Scratch s;
    const velto::test::Run r = velto::test::velto_host(s, {"info", kBundle});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<std::string> got = lines_of(r.output);
    ASSERT_EQ(got.size(), want.size()) << r.output;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
}

TEST(INFO_HELP_SUITE, EachBundleTellsItsOwnTableWithTheOthersLoadedGlobally)
{
    std::vector<std::shared_ptr<void>> others;
    std::istringstream paths(VELTO_OTHER_BUNDLES);
    for (std::string p; std::getline(paths, p, ':');) {
        if (p.empty() || p == kBundle) continue;
        void* lib = dlopen(p.c_str(), RTLD_NOW | RTLD_GLOBAL);
        ASSERT_TRUE(lib) << dlerror();
        others.emplace_back(lib, [](void* l) { dlclose(l); });
    }
    ASSERT_FALSE(others.empty());
    Host h(Effect::load(kBundle, RTLD_NOW | RTLD_GLOBAL));
    h.start();
    for (std::size_t i = 1; i < h.params().size(); ++i) {
        const velto::host::Param& p = h.params()[i];
        EXPECT_EQ(p.help, own_line(p.def.uu.id)) << "index " << i << " (" << p.name << ")";
    }
    EXPECT_TRUE(h.problems().empty());
}
