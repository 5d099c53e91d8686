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
