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
endif()
