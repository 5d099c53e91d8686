// The commands of velto-host beside main(): their options and help.
#pragma once

#include "render.h"

namespace CLI {
class App;
}

namespace velto::cli {

CLI::App* add_render_command(CLI::App& app, RenderArgs& args);

}  // namespace velto::cli
