# Libraries and bundles that turn on the process that loads them, and
# velto-host's answer: a search path with broken libraries in it, and a
# render whose plug-in prints on standard output or ends the process.
if(TARGET velto-host)
  foreach(kind aborts segfaults hangs)
    add_library(cli_broken_${kind} MODULE cli_broken_library.cpp)
    string(TOUPPER ${kind} upper)
    target_compile_definitions(cli_broken_${kind} PRIVATE BROKEN_${upper})
    target_include_directories(cli_broken_${kind} PRIVATE ${PROJECT_SOURCE_DIR}/shared/kiv)
    target_compile_options(cli_broken_${kind} PRIVATE ${VELTO_WARNINGS})
    set_target_properties(cli_broken_${kind} PROPERTIES PREFIX "" OUTPUT_NAME ${kind}
                          LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/broken)
  endforeach()
  add_library(cli_hostile MODULE cli_hostile_plugin.cpp)
  target_include_directories(cli_hostile PRIVATE ${PROJECT_SOURCE_DIR}/shared/kiv)
  target_compile_options(cli_hostile PRIVATE ${VELTO_WARNINGS})
  set_target_properties(cli_hostile PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/hostile)
  velto_add_test(cli_hostile_test SOURCES cli_hostile_test.cpp
                 DEPENDS velto-host velto_color_extract velto_diffusion cli_hostile
                         cli_broken_aborts cli_broken_segfaults cli_broken_hangs)
  target_compile_definitions(cli_hostile_test PRIVATE
    VELTO_HOST_EXE="$<TARGET_FILE:velto-host>"
    VELTO_BROKEN_DIR="${CMAKE_CURRENT_BINARY_DIR}/broken"
    VELTO_HOSTILE="$<TARGET_FILE:cli_hostile>")
endif()
