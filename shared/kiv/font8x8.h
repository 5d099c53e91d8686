/*
 * The 8x8 bitmap font: 128 glyphs of 8 bytes, indexed by character code.
 * Byte r of a glyph is pixel row r from the top; bit 7 is the leftmost
 * column. Codes 0 to 32 and 127 are blank.
 */
#ifndef VELTO_FONT8X8_H
#define VELTO_FONT8X8_H

#include "velto_export.h"

#ifdef __cplusplus
extern "C" {
#endif

extern VELTO_EXPORT const char font8x8[1024];

#ifdef __cplusplus
}
#endif

#endif
