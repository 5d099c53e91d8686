// Placeholder until the colorizer lands.
#include "velto_ae_effect_framework.h"
