// One host on the bundle inside a case's child, set up and driven as a host
// application does it, and the worlds the cases render: random inputs,
// filled outputs, and the checks of what a render wrote.
//
// Pixels are alpha-red-green-blue; worlds are padded by 3 pixels a row
// unless a pad is given; a text that names where something went wrong is
// empty when nothing did.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "case.h"
#include "values.h"
#include "velto_host.h"

namespace velto::cli::validate {

std::string size_text(Size s);
std::string hex8(std::uint32_t v);
std::string pixel_text(const PF_Pixel& p);

host::World random_world(Size s, std::uint64_t seed, int pad = 3);
host::World filled(Size s, PF_Pixel p, int pad = 3);
// Where two worlds' pixels first differ, as text.
std::string first_difference(const host::World& a, const host::World& b);
// The bytes after each row's pixels, to tell afterwards which row was
// overrun; the guards before the first and after the last row are checked
// by World::padding_intact().
std::vector<std::vector<std::uint8_t>> row_tails(const host::World& w);
// Where anything outside the pixels changed since BEFORE was taken.
std::string outside_writes(const host::World& w, const std::vector<std::vector<std::uint8_t>>& before);
// "error N (\"the plug-in's message\")".
std::string error_text(host::Host& h, PF_Err err);

// One host on the bundle. Every step is told to the probe first, so a
// crash names it.
class Session {
public:
    Session(const ValidateEnv& env, Probe& probe, host::HostOptions options = {},
            std::optional<host::Effect> effect = {});

    host::Host& host() { return *host_; }
    host::Host* operator->() { return host_.get(); }

    // Runs one command; on an error the probe is told and false returned.
    bool command(const char* what, const std::function<PF_Err()>& run);
    // Global setup, parameter setup and parameter-UI update.
    bool start();
    // Sets the values, every other parameter back at its registered state.
    void apply(const std::vector<Value>& values);
    const std::string& settings() const;
    // Frame setup, render, frame set-down of one frame; checks that nothing
    // outside the worlds' pixels was written and that an out-of-place
    // render leaves its input alone.
    bool render(host::World& input, host::World& output);
    bool finish();
    std::string label(const char* what) const;

private:
    Probe& probe_;
    std::unique_ptr<host::Host> host_;
    std::vector<host::Param> registered_;
    std::string settings_;
    std::string frame_;
};

// Renders one frame through a fresh output; nothing when it failed.
std::optional<host::World> render_once(Session& s, const host::World& input, int pad = 3);

}  // namespace velto::cli::validate
