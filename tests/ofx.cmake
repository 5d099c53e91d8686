# The OpenFX adapter: its parameter and pixel mappings apart from any host,
# and every OpenFX bundle made by velto_add_effect (target ofx_NAME) as
# hosts find it.
if(TARGET velto::ofx)
  velto_add_test(ofx_adapter_test SOURCES ofx_adapter_test.cpp LIBS velto_ofx DEPENDS velto_test_effect)

  add_executable(ofx_probe ofx_probe.cpp)
  target_compile_options(ofx_probe PRIVATE ${VELTO_WARNINGS})
  target_link_libraries(ofx_probe PRIVATE velto_ofx_api ${CMAKE_DL_LIBS})

  get_property(modules GLOBAL PROPERTY VELTO_OFX_MODULES)
  foreach(target IN LISTS modules)
    string(REGEX REPLACE "^ofx_" "" name ${target})
    # Building a bundle builds what its check runs, so a build of just an
    # effect's targets has it.
    add_dependencies(${target} ofx_probe)
    add_test(NAME ofx_bundle_${name}
             COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/ofx_check_bundle.sh ${VELTO_OFX_DIR} ${name}
                     ${PROJECT_SOURCE_DIR}/adapters/openfx/ofx.map $<TARGET_FILE:ofx_probe>
                     ${CMAKE_CURRENT_SOURCE_DIR})
  endforeach()

  # The adapter through the OpenFX test host, on the test effect's plug-in.
  if(TARGET velto-ofx-host AND TARGET ofx_velto_test_effect)
    velto_add_test(ofx_plugin_test SOURCES ofx_plugin_test.cpp
                   DEPENDS velto-ofx-host velto-host ofx_velto_test_effect velto_test_effect)
    target_compile_definitions(ofx_plugin_test PRIVATE
      VELTO_OFX_HOST_EXE="$<TARGET_FILE:velto-ofx-host>"
      VELTO_HOST_EXE="$<TARGET_FILE:velto-host>"
      VELTO_TEST_OFX_DIR="${VELTO_TEST_OFX_DIR}")
  endif()
endif()
