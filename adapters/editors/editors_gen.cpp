// Writes the editors' descriptions of the effect linked into this program:
//   velto_editors_gen_NAME FREI0R_NAME OUT_DIR
// gives OUT_DIR/kdenlive/frei0r_FREI0R_NAME.xml,
// OUT_DIR/shotcut/FREI0R_NAME/{meta,ui}.qml and
// OUT_DIR/flowblade/FREI0R_NAME.xml (one <filter> entry). Run at build time,
// so the descriptions always follow the effect's rows.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "editor_controls.h"
#include "velto_ae_effect_framework.h"
#include "velto_ae_param_help.h"
#include "velto_host.h"

// The effect's help table is optional.
extern "C" const ns_ae_param_help g_help[] __attribute__((weak));

namespace {

std::string help_of(long id)
{
    const char* line = ns_ae_help_line(g_help, id);
    return line ? line : "";
}

// Written beside and renamed into place, so a build stopped half-way never
// leaves a cut-short description for the install to copy.
void write_file(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    const std::filesystem::path part = path.string() + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) throw std::runtime_error("cannot write " + part.string());
    }
    std::filesystem::rename(part, path);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FREI0R_NAME OUT_DIR\n", argv[0]);
        return 2;
    }
    try {
        namespace host = velto::host;
        host::HostOptions options;
        options.threads = 1;
        host::Host h(host::Effect::linked(&EntryPointFunc, g_d.name), options);
        h.start();
        const auto d = velto::editors::describe_effect(g_d.name, argv[1], g_d.description ? g_d.description : "",
                                                       h.params(), &help_of);
        const std::filesystem::path out = argv[2];
        write_file(out / "kdenlive" / ("frei0r_" + d.frei0r_name + ".xml"), velto::editors::kdenlive_xml(d));
        const auto shotcut = out / "shotcut" / velto::editors::shotcut_folder(d);
        write_file(shotcut / "meta.qml", velto::editors::shotcut_meta_qml(d));
        write_file(shotcut / "ui.qml", velto::editors::shotcut_ui_qml(d));
        write_file(out / "flowblade" / (d.frei0r_name + ".xml"), velto::editors::flowblade_filter(d));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
