# velto-host validate against our effects and the one-defect bundles.
if(TARGET velto-host)
  velto_add_test(validate_test SOURCES validate_test.cpp
                 DEPENDS velto-host velto_color_extract velto_diffusion velto_test_effect ${VELTO_DEFECT_TARGETS})
  target_compile_definitions(validate_test PRIVATE
    VELTO_HOST_EXE="$<TARGET_FILE:velto-host>"
    VELTO_DEFECT_DIR="${VELTO_DEFECT_DIR}")
endif()
if(TARGET velto_host)
  velto_add_test(host_validation_faults_test SOURCES host_validation_faults_test.cpp
                 DEPENDS velto_color_extract velto_diffusion)
endif()

# Bundles that turn on the host running them, one misbehaviour each, for the
# tests of the validator's own defences.
if(TARGET velto-host)
  set(VELTO_HOSTILE_KINDS stop kill_group signal_parent fork background forge leak exit spin slow write_file open_file)
  set(VELTO_HOSTILE_TARGETS)
  foreach(kind IN LISTS VELTO_HOSTILE_KINDS)
    add_library(velto_hostile_${kind} MODULE validate_hostile_plugin.cpp)
    target_include_directories(velto_hostile_${kind} PRIVATE ${PROJECT_SOURCE_DIR}/shared/kiv)
    target_compile_options(velto_hostile_${kind} PRIVATE ${VELTO_WARNINGS})
    target_compile_definitions(velto_hostile_${kind} PRIVATE VELTO_HOSTILE="${kind}")
    set_target_properties(velto_hostile_${kind} PROPERTIES PREFIX ""
                          LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/hostile)
    list(APPEND VELTO_HOSTILE_TARGETS velto_hostile_${kind})
  endforeach()
  velto_add_test(validate_hostile_test SOURCES validate_hostile_test.cpp DEPENDS velto-host ${VELTO_HOSTILE_TARGETS})
  target_compile_definitions(validate_hostile_test PRIVATE
    VELTO_HOST_EXE="$<TARGET_FILE:velto-host>"
    VELTO_HOSTILE_DIR="${CMAKE_CURRENT_BINARY_DIR}/hostile")
endif()
