// velto-ofx-host: a headless OpenFX host for testing OpenFX image effects.
// It loads a bundle, plays a host's actions, renders one image through the
// plug-in, and checks what the plug-in does with the host's suites.
#include <CLI/CLI.hpp>
#include <cmath>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "image_io.h"
#include "run.h"

using namespace velto;

namespace {

constexpr const char* kFooter =
    "BUNDLE is a folder NAME.ofx.bundle; its binary is Contents/Linux-x86-64/NAME.ofx.\n"
    "The host offers the property, parameter, image effect, memory, multithread and\n"
    "message suites, and fails the run (status 1, nothing written) when the plug-in\n"
    "misuses them: a bad handle, a property of the wrong type or past its dimension,\n"
    "a write to a property the host owns, an image fetched and not released, memory\n"
    "not freed, a write outside the output image (each has guard bytes around it) or\n"
    "into the source image.\n\n"
    "INPUT and OUTPUT are image files (PNG exactly, other formats through OpenImageIO).\n"
    "INPUT is taken as the frame at the render scale. Images go to the plug-in as RGBA\n"
    "at --depth (16-bit values are 8-bit ones times 257, floats 8-bit ones over 255)\n"
    "and come back rounded to 8 bits.\n\n"
    "NAME=VALUE sets the parameter the plug-in names NAME (see --params) before the\n"
    "instance is created. VALUE by type: integer or number within the parameter's\n"
    "range; choice by its option text or its index from 0; boolean on|off|true|false|1|0;\n"
    "RGB and RGBA as #rrggbb[aa] or r,g,b[,a] with channels 0 to 1; 2D values x,y.\n\n"
    "Exit status: 0 on success, 2 for a bad command line, NAME or VALUE, 1 when a file\n"
    "cannot be read or written, the bundle does not load, an action fails or the\n"
    "plug-in misbehaved.";

ofxhost::Depth depth_of(const std::string& text)
{
    if (text == "8") return ofxhost::Depth::Byte;
    if (text == "16") return ofxhost::Depth::Short;
    if (text == "float") return ofxhost::Depth::Float;
    throw ofxhost::UsageError("--depth " + text + " is not a depth: give 8, 16 or float");
}

void parse_tile(const std::string& text, ofxhost::RunOptions& o)
{
    const auto x = text.find('x');
    int w = 0, h = 0;
    try {
        std::size_t a = 0, b = 0;
        if (x != std::string::npos) {
            w = std::stoi(text.substr(0, x), &a);
            h = std::stoi(text.substr(x + 1), &b);
        }
        if (x == std::string::npos || a != x || b != text.size() - x - 1) w = 0;
    } catch (const std::exception&) {
        w = 0;
    }
    if (w < 1 || h < 1 || w > 32767 || h > 32767)
        throw ofxhost::UsageError("--tile " + text + " is not a tile size: give WxH, each 1 to 32767");
    o.tile_w = w;
    o.tile_h = h;
}

int run(int argc, char** argv)
{
    ofxhost::Request r;
    std::string input, output, depth = "8", rows = "up", tile;
    std::vector<std::string> sets;
    bool params = false, no_mt = false;
    CLI::App app{"velto-ofx-host: a headless OpenFX host that renders one image through an OpenFX "
                 "image effect and checks what the plug-in does.",
                 "velto-ofx-host"};
    app.add_option("BUNDLE", r.bundle, "The plug-in's NAME.ofx.bundle folder")->required();
    app.add_option("INPUT", input, "The image to render");
    app.add_option("OUTPUT", output, "Where the result is written");
    app.add_flag("--params", params, "List the plug-in's parameters (name, type, default, range) and exit");
    app.add_option("--id", r.plugin_id, "The plug-in's identifier, when the binary holds several");
    app.add_option("--context", r.context, "The context to describe and render in")
        ->check(CLI::IsMember({kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}));
    app.add_option("--set", sets, "Set a parameter, NAME=VALUE (repeatable)")->allow_extra_args(false);
    app.add_option("--threads", r.options.threads, "CPUs the multithread suite reports, 1 to 256")
        ->check(CLI::Range(1u, 256u));
    app.add_flag("--no-multithread-suite", no_mt, "Offer no multithread suite");
    app.add_option("--depth", depth, "Pixel depth of the images: 8, 16 or float");
    app.add_option("--rows", rows, "Row order in memory: up (bottom row first, positive row bytes) or "
                                   "down (top row first, negative row bytes)")
        ->check(CLI::IsMember({"up", "down"}));
    app.add_option("--render-scale", r.options.scale, "Render scale, above 0 up to 1")
        ->check(CLI::Range(1e-6, 1.0));
    app.add_option("--tile", tile, "Render in windows of WxH pixels (when the plug-in supports tiles)");
    app.add_flag("--premultiplied", r.premultiplied, "Give the source premultiplied by alpha");
    app.footer(kFooter);
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        for (char& c : what)
            if (c == '\n') c = ' ';
        std::cerr << "velto-ofx-host: " << what << " (see velto-ofx-host --help)\n";
        return 2;
    }
    r.options.depth = depth_of(depth);
    r.options.negative_rows = rows == "down";
    r.options.offer_multithread = !no_mt;
    if (!tile.empty()) parse_tile(tile, r.options);
    for (const std::string& s : sets) {
        const auto eq = s.find('=');
        if (eq == std::string::npos || eq == 0)
            throw ofxhost::UsageError("--set " + s + " is not NAME=VALUE");
        r.sets.emplace_back(s.substr(0, eq), s.substr(eq + 1));
    }
    if (params) {
        for (const std::string& line : ofxhost::describe_params(r)) std::cout << line << "\n";
        return 0;
    }
    if (input.empty() || output.empty()) throw ofxhost::UsageError("give BUNDLE INPUT OUTPUT, or BUNDLE --params");
    imageio::Image image = imageio::read_image(input);
    host::World result;
    ofxhost::run(r, image.world, result);
    image.world = std::move(result);
    imageio::write_image(output, image);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const ofxhost::UsageError& e) {
        std::cerr << "velto-ofx-host: " << e.what() << "\n";
        return 2;
    } catch (const std::bad_alloc&) {
        std::cerr << "velto-ofx-host: out of memory\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "velto-ofx-host: " << e.what() << "\n";
        return 1;
    }
}
