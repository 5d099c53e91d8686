# The colorizer, end to end through its bundle, the reference host and
# velto-host.
if(TARGET velto_host)
  velto_add_test(colorizer_host_test SOURCES colorizer_host_test.cpp
                 DEPENDS velto_color_extract)
endif()
