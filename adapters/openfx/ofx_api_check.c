/* Compiled only to show that ofx_api.h is valid C on its own, and that its
 * records have the sizes every host and plug-in on this target expect. */
#include "ofx_api.h"

typedef char check_rect_d[sizeof(OfxRectD) == 4 * sizeof(double) ? 1 : -1];
typedef char check_rect_i[sizeof(OfxRectI) == 4 * sizeof(int) ? 1 : -1];
typedef char check_host[sizeof(OfxHost) == 2 * sizeof(void*) ? 1 : -1];
typedef char check_plugin[offsetof(OfxPlugin, pluginIdentifier) == 2 * sizeof(void*) ? 1 : -1];
