# The diffusion effect: its own functions linked directly, and end to end
# through its bundle, the reference host and velto-host.
velto_add_effect_test(diffusion_unit_test
  EFFECT ${PROJECT_SOURCE_DIR}/velto_diffusion/velto_diffusion.cpp
         ${PROJECT_SOURCE_DIR}/velto_diffusion/velto_diffusion_lines.cpp
  SOURCES diffusion_unit_test.cpp)
target_include_directories(diffusion_unit_test PRIVATE ${PROJECT_SOURCE_DIR}/velto_diffusion)
if(TARGET velto_host)
  velto_add_test(diffusion_host_test SOURCES diffusion_host_test.cpp
                 DEPENDS velto_diffusion)
endif()
if(TARGET velto_host AND TARGET velto-host)
  velto_add_test(diffusion_cli_test SOURCES diffusion_cli_test.cpp
                 DEPENDS velto_diffusion velto-host)
  target_compile_definitions(diffusion_cli_test PRIVATE VELTO_HOST_EXE="$<TARGET_FILE:velto-host>")
endif()
