/* Read by the linker beside the objects of every velto bundle and frei0r
   filter: an effect that lacks its descriptor, or both of its filters,
   fails to link, saying so, instead of failing when a host loads it. */
ASSERT(DEFINED(g_d), "velto: the effect defines no descriptor g_d, written as: extern C const ns_ae_description g_d = {...};");
ASSERT(DEFINED(nr_ae_pixel_filter) || DEFINED(nr_ae_frame_filter), "velto: the effect defines neither nr_ae_pixel_filter nor nr_ae_frame_filter (extern C), so nothing would render; its descriptor's flags say which it needs");
