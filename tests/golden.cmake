# The sample rendered from the command line against checked-in pictures;
# scripts/update-golden.sh regenerates them.
if(TARGET velto_host AND TARGET velto-host)
  velto_add_test(golden_test SOURCES golden_test.cpp
                 DEPENDS velto_color_extract velto_diffusion velto-host)
  target_compile_definitions(golden_test PRIVATE VELTO_HOST_EXE="$<TARGET_FILE:velto-host>")
endif()
