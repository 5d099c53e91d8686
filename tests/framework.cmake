if(TARGET velto_host)
  velto_add_test(framework_test SOURCES framework_test.cpp
                 DEPENDS velto_test_effect velto_test_empty velto_test_bad_popup
                         velto_hooks_frame_alone velto_hooks_names_pixel velto_hooks_names_setup)
  target_compile_definitions(framework_test PRIVATE VELTO_DEFECT_DIR="${VELTO_DEFECT_DIR}")
  velto_add_test(stamp_test SOURCES stamp_test.cpp DEPENDS velto_color_extract)
  velto_add_test(framework_guard_test SOURCES framework_guard_test.cpp
                 DEPENDS velto_test_effect velto_test_bad_rows)
endif()
# Every bundle made by velto_add_bundle or velto_add_effect.
get_property(bundles GLOBAL PROPERTY VELTO_BUNDLES)
foreach(bundle IN LISTS bundles)
  add_test(NAME exports.${bundle}
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_exports.sh $<TARGET_FILE:${bundle}>
                   ${PROJECT_SOURCE_DIR}/shared/kiv/bundle.map)
endforeach()

# The framework's kinds against the host's: the framework's objects linked
# beside a small effect that gives them their g_d and hooks.
if(TARGET velto_host)
  velto_add_effect_test(framework_kinds_test EFFECT graphics_test_effect.cpp SOURCES framework_kinds_test.cpp)
endif()

# A descriptor's rows checked as it compiles: a table of broken rows, each
# refused with the rule and the row named.
add_test(NAME rows_checked_at_compile_time
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/rows_compile_check.sh ${CMAKE_CXX_COMPILER} ${PROJECT_SOURCE_DIR}/shared/kiv)
set_tests_properties(rows_checked_at_compile_time PROPERTIES SKIP_RETURN_CODE 77)
