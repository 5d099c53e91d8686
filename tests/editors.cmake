# The editors' descriptions: each effect's Kdenlive, Flowblade and Shotcut
# files against its real frei0r filter, and projects using them rendered in
# melt against velto-host (tests/editors_check.py); and a project saved in
# each editor's own format (tests/editor_projects), rendered headless by melt
# or ges-launch-1.0 against velto-host (tests/editors_projects.py).
if(NOT TARGET velto-host OR NOT VELTO_BUILD_FREI0R)
  return()
endif()
find_program(VELTO_MELT melt)
find_package(Python3 COMPONENTS Interpreter)
# Sanitized filters need the sanitizer runtimes loaded into melt first.
set(editors_env "")
if(VELTO_TOOL_PRELOAD)
  set(editors_env
    "LD_PRELOAD=${VELTO_TOOL_PRELOAD}"
    "ASAN_OPTIONS=detect_leaks=0:alloc_dealloc_mismatch=0:detect_odr_violation=0:abort_on_error=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()
get_property(editor_effects GLOBAL PROPERTY VELTO_EFFECTS)
foreach(effect IN LISTS editor_effects)
  velto_effect_frei0r_module(target ${effect})
  if(NOT target OR NOT TARGET ${effect}_editors)
    continue()
  endif()
  get_target_property(file_name ${target} OUTPUT_NAME)
  add_test(NAME editors_${effect}
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/editors_check.sh
                   ${CMAKE_CURRENT_SOURCE_DIR} $<TARGET_FILE:velto-host> ${effect} ${file_name}
                   ${VELTO_EDITORS_DIR} ${VELTO_FREI0R_DIR})
  set_tests_properties(editors_${effect} PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77 ENVIRONMENT "${editors_env}")
endforeach()
if(TARGET velto_color_extract AND TARGET velto_diffusion)
  foreach(editor kdenlive shotcut flowblade pitivi)
    add_test(NAME editors_project_${editor}
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/editors_projects.sh ${editor} ${CMAKE_CURRENT_SOURCE_DIR}
                     $<TARGET_FILE:velto-host> ${VELTO_FREI0R_DIR})
    set_tests_properties(editors_project_${editor} PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77
                         ENVIRONMENT "${editors_env}")
  endforeach()
endif()
add_test(NAME editors_install COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/editors_install.sh $<TARGET_FILE:velto-host>)
set_tests_properties(editors_install PROPERTIES TIMEOUT 120)
# The editors started under Xvfb find the effects (tests/editors_gui.sh).
add_test(NAME editors_gui
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/editors_gui.sh $<TARGET_FILE:velto-host>
                 ${VELTO_FREI0R_DIR} ${VELTO_EDITORS_DIR})
set_tests_properties(editors_gui PROPERTIES TIMEOUT 1500 SKIP_RETURN_CODE 77 ENVIRONMENT "${editors_env}")
