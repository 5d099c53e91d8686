# The colorizer, end to end through its bundle, the reference host and
# velto-host.
if(TARGET velto_host)
  velto_add_test(colorizer_host_test SOURCES colorizer_host_test.cpp
                 DEPENDS velto_color_extract)
endif()
if(TARGET velto_host AND TARGET velto-host)
  velto_add_test(colorizer_cli_test SOURCES colorizer_cli_test.cpp
                 DEPENDS velto_color_extract velto-host)
  target_compile_definitions(colorizer_cli_test PRIVATE VELTO_HOST_EXE="$<TARGET_FILE:velto-host>")
endif()
