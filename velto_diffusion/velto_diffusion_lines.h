// What the diffusion's lines share between the effect's serial traversal
// (velto_diffusion.cpp) and the lines it runs side by side, on the host's
// threads and in a processor's vector lanes (velto_diffusion_lines.cpp).
#pragma once

#include "velto_ae_host_api.h"

#include <cstdint>

namespace velto_diffusion {

enum { DIRECTION_RIGHT = 1, DIRECTION_LEFT = 2, DIRECTION_DOWN = 3, DIRECTION_UP = 4 };

// A colour is taken only when nearer than this; otherwise colour 1 stands.
constexpr std::int32_t kFarDistance = 99999999;

// The palette as one line sees it, read once at the line's start: entry 0
// is colour 1, which is the first candidate and also stands when no
// candidate is near enough; the search compares the first count entries,
// in id order.
struct Palette {
    int count;
    PF_Pixel colour[6];
    int width[6];
    // Some colour holds for more than one pixel. A width of 1 or less holds
    // nothing: the next pixel searches anyway.
    bool holds;
};

// Everything a line carries from one pixel to the next.
// Colours are named by their palette entry, which stands for their id.
struct Run {
    std::int32_t rR, rG, rB;
    float errorScaling, error2Scaling;
    int got;   // the entry being written
    int last;  // the entry of the previous pixel, -1 before the first
    int runLengthCountdown;
};

// A frame cut into lines, for the lines that run side by side.
struct Lines {
    PF_ParamDef** params;
    PF_LayerDef* in;
    PF_LayerDef* out;
    int direction;
    std::int64_t count;   // lines
    std::int64_t length;  // pixels in each
    int* errRgb;
    // Lines waiting for the line before them go in chunks of chunk pixels.
    std::int64_t chunk;
};

// How a line treats the aside buffer: "error aside" 0 never reads it, and
// its error times 0 is 0 whatever the error, so the buffer is cleared as
// the line goes or, when no line will see it, left alone.
enum { ASIDE_UNTOUCHED = 0, ASIDE_CLEARED = 1, ASIDE_CARRIED = 2 };

void read_palette(PF_ParamDef** params, Palette* pal);
void start_run(PF_ParamDef** params, Run* run);
// Pixels from to to - 1 of a line, wIn and wOut pointing at pixel from;
// errRgb (three ints a pixel, indexed from the line's start) carries the
// aside error, or is null when "error aside" is 0 and nothing reads it.
void run_pixels(Run* run, const Palette& pal, PF_Pixel* wIn, PF_Pixel* wOut, int from, int to, int wInStep,
                int wOutStep, int* errRgb);
// The first pixel of a line and the steps along it, as the serial
// traversal lays them out.
void line_start(const Lines& f, std::int64_t line, PF_Pixel** wIn, PF_Pixel** wOut, int* wInStep, int* wOutStep);

// The whole frame with lines side by side, the serial bytes: on the host's
// threads when it lends them, and eight lines at a time in vector lanes
// where the processor has them. false, having written nothing, when
// neither is there (or the memory for it cannot be had): the caller then
// runs the lines one after another itself.
bool filter_lines(Lines* f, PF_InData* in_data, float aside);

}  // namespace velto_diffusion
