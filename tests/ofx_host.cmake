# The OpenFX test host (velto-ofx-host), first on a small OpenFX filter of our
# own that misbehaves on request, in the bundle layout hosts expect.
if(TARGET velto-ofx-host)
  set(ofx_test_bundle ${CMAKE_CURRENT_BINARY_DIR}/ofx/velto_ofx_test.ofx.bundle)
  add_library(velto_ofx_test MODULE ofx_test_plugin.cpp)
  target_link_libraries(velto_ofx_test PRIVATE velto::ofx_api)
  target_compile_options(velto_ofx_test PRIVATE ${VELTO_WARNINGS})
  set_target_properties(velto_ofx_test PROPERTIES PREFIX "" SUFFIX ".ofx" CXX_VISIBILITY_PRESET hidden
                        LIBRARY_OUTPUT_DIRECTORY ${ofx_test_bundle}/Contents/Linux-x86-64)
  velto_add_test(ofx_host_test SOURCES ofx_host_test.cpp DEPENDS velto-ofx-host velto_ofx_test)
  target_compile_definitions(ofx_host_test PRIVATE
    VELTO_OFX_HOST_EXE="$<TARGET_FILE:velto-ofx-host>"
    VELTO_HOST_EXE="$<TARGET_FILE:velto-host>"
    VELTO_OFX_TEST_BUNDLE="${ofx_test_bundle}")
endif()

# Both effects' OpenFX bundles in velto-ofx-host against velto-host render.
if(TARGET velto-ofx-host AND TARGET ofx_velto_colorizer AND TARGET ofx_velto_diffusion)
  get_property(ofx_plugins GLOBAL PROPERTY VELTO_OFX_DIR)
  velto_add_test(ofx_effects_test SOURCES ofx_effects_test.cpp
                 DEPENDS velto-ofx-host velto-host ofx_velto_colorizer ofx_velto_diffusion velto_color_extract
                         velto_diffusion)
  target_compile_definitions(ofx_effects_test PRIVATE
    VELTO_OFX_HOST_EXE="$<TARGET_FILE:velto-ofx-host>"
    VELTO_HOST_EXE="$<TARGET_FILE:velto-host>"
    VELTO_OFX_PLUGINS="${ofx_plugins}")
endif()
