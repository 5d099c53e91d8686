# The host library's shared pieces: the table of parameter kinds and the
# frei0r mapping on top of it.
if(TARGET velto_host)
  velto_add_test(param_kinds_test SOURCES param_kinds_test.cpp)
endif()

# An effect outside the tree, against the installed SDK and through
# add_subdirectory, built with this build's compiler and flags.
if(TARGET velto-host)
  set(example_env
    "VELTO_CXX=${CMAKE_CXX_COMPILER}"
    "VELTO_CXX_FLAGS=${CMAKE_CXX_FLAGS}"
    "VELTO_LINKER_FLAGS=${CMAKE_MODULE_LINKER_FLAGS}")
  if(VELTO_TOOL_PRELOAD)
    list(APPEND example_env "VELTO_TOOL_PRELOAD=${VELTO_TOOL_PRELOAD}")
  endif()
  add_test(NAME external_effect
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/external_effect.sh ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  set_tests_properties(external_effect PROPERTIES ENVIRONMENT "${example_env}" TIMEOUT 600)
  # What an effect's developer gets from the installed SDK: a descriptor and
  # a pixel filter are a whole effect; what is missing fails the link.
  add_test(NAME effect_kit
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/effect_kit.sh ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  set_tests_properties(effect_kit PROPERTIES ENVIRONMENT "${example_env}" TIMEOUT 900)
endif()

# docs/adding-an-effect.md, every command in order, in a scratch copy of the
# tree: a fourth effect from one file and one line, picked up by the checks
# over all bundles, and the example built outside the tree. The copy builds
# with the default preset whatever this build is, so the sanitized build
# leaves it to the default one. It builds a whole tree beside the other
# tests, so on a busy machine it takes many minutes: its limit is wide.
if(TARGET velto-host AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  add_test(NAME new_effect_in_a_scratch_copy COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/try-new-effect.sh)
  set_tests_properties(new_effect_in_a_scratch_copy PROPERTIES TIMEOUT 2400)
endif()
