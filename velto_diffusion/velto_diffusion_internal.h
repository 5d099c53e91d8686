// The diffusion effect's own functions below the frame filter, for tests
// linked with the effect's unit: not exported from the bundle, but with C
// linkage so a test calls them by these names.
#pragma once

#include "velto_ae_host_api.h"

extern "C" {

// From (r, g, b) to p2: the squared RGB distance, and the sum of absolute
// differences, both wrapping at 32 bits.
int colorDistance2(int r, int g, int b, PF_Pixel* p2);
int colorDistance(int r, int g, int b, PF_Pixel* p2);
// The palette entry nearest (r, g, b), its width and its index.
void closestColor(int r, int g, int b, PF_ParamDef** params, PF_Pixel** resultOut, int* widthOut,
                  int* indexOut);
// One line of pixelCount pixels, stepping by the given strides; errRgb, when
// not null, carries the aside error from and to the neighbouring line.
PF_Err oneRun(PF_ParamDef** params, PF_Pixel* wIn, PF_Pixel* wOut, int pixelCount, int wInStep,
              int wOutStep, int* errRgb);

}  // extern "C"
