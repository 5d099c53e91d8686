# velto-host info's help lines against each effect's own table: a test
# program for every effect made by velto_add_effect, linked with the
# effect's objects as the editors' generator is, and one for the test
# effect, whose rows have no line.
if(TARGET velto-host AND TARGET velto_host)
  get_property(effects GLOBAL PROPERTY VELTO_EFFECTS)
  set(bundles velto_test_effect ${effects})
  set(bundle_files "")
  foreach(b IN LISTS bundles)
    string(APPEND bundle_files ":$<TARGET_FILE:${b}>")
  endforeach()
  function(_velto_info_help_test bundle)
    set(name info_help_test_${bundle})
    velto_add_test(${name} SOURCES info_help_test.cpp ${PROJECT_SOURCE_DIR}/cli/info.cpp
                   ${PROJECT_SOURCE_DIR}/cli/json_value.cpp ${ARGN} $<TARGET_OBJECTS:velto_kiv>
                   LIBS ${CMAKE_DL_LIBS} DEPENDS velto-host ${bundles})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cli)
    target_compile_definitions(${name} PRIVATE VELTO_HOST_EXE="$<TARGET_FILE:velto-host>"
                               VELTO_BUNDLE="$<TARGET_FILE:${bundle}>" VELTO_OTHER_BUNDLES="${bundle_files}"
                               INFO_HELP_SUITE=InfoHelp_${bundle})
  endfunction()
  foreach(effect IN LISTS effects)
    _velto_info_help_test(${effect} $<TARGET_OBJECTS:${effect}_objects>)
    # A build of just the effect's targets (its bundle, filter and OpenFX
    # bundle, as a new effect's developer builds them) has this test too.
    velto_effect_frei0r_module(filter ${effect})
    velto_effect_ofx_module(ofx ${effect})
    foreach(target IN ITEMS ${filter} ${ofx})
      if(TARGET ${target})
        add_dependencies(${target} info_help_test_${effect})
      endif()
    endforeach()
  endforeach()
  add_library(info_help_test_effect_objects OBJECT effects/velto_test_effect.cpp)
  target_include_directories(info_help_test_effect_objects PRIVATE ${PROJECT_SOURCE_DIR}/shared/kiv)
  target_compile_options(info_help_test_effect_objects PRIVATE ${VELTO_WARNINGS} ${VELTO_PLUGIN_FLAGS})
  _velto_info_help_test(velto_test_effect $<TARGET_OBJECTS:info_help_test_effect_objects>)
endif()
