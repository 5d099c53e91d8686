// Filled in with the glyph table.
#include "font8x8.h"
extern "C" const char font8x8[1024] = {0};
