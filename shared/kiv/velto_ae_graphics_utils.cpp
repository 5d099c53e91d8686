// Filled in with the graphics and text utilities.
#include "velto_ae_graphics_utils.h"
