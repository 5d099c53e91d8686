// placeholder
#include "velto_ae_effect_framework.h"
