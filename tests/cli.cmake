# velto-host run as a program on PNG files the tests write themselves.
if(TARGET velto-host)
  find_package(ZLIB REQUIRED)
  # A plug-in that misbehaves on request, outside the plug-in folders so it is
  # found only by path or through VELTO_PLUGIN_PATH.
  add_library(cli_faulty MODULE cli_faulty_plugin.cpp)
  target_include_directories(cli_faulty PRIVATE ${PROJECT_SOURCE_DIR}/shared/kiv)
  target_compile_options(cli_faulty PRIVATE ${VELTO_WARNINGS})
  set_target_properties(cli_faulty PROPERTIES PREFIX ""
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/faulty)
  velto_add_test(cli_test SOURCES cli_test.cpp LIBS ZLIB::ZLIB
                 DEPENDS velto-host cli_faulty velto_color_extract velto_diffusion velto_test_effect)
  target_compile_definitions(cli_test PRIVATE
    VELTO_HOST_EXE="$<TARGET_FILE:velto-host>"
    VELTO_FAULTY_DIR="${CMAKE_CURRENT_BINARY_DIR}/faulty")
endif()

# Image formats through OpenImageIO; the test writes its float and 16-bit
# fixtures with OpenImageIO too.
if(TARGET velto-host)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TEST_OIIO REQUIRED IMPORTED_TARGET OpenImageIO)
  velto_add_test(cli_formats_test SOURCES cli_formats_test.cpp LIBS PkgConfig::TEST_OIIO ZLIB::ZLIB
                 DEPENDS velto-host velto_color_extract)
  target_compile_definitions(cli_formats_test PRIVATE VELTO_HOST_EXE="$<TARGET_FILE:velto-host>")
  # Inputs: standard input, the reader chosen by content, --format, damaged
  # files, CMYK (a CMYK JPEG needs libjpeg itself) and OpenEXR data windows.
  find_package(JPEG REQUIRED)
  velto_add_test(cli_inputs_test SOURCES cli_inputs_test.cpp LIBS PkgConfig::TEST_OIIO JPEG::JPEG
                 DEPENDS velto-host velto_color_extract)
  target_compile_definitions(cli_inputs_test PRIVATE VELTO_HOST_EXE="$<TARGET_FILE:velto-host>")
endif()

if(TARGET velto-host)
  velto_add_test(cli_sequence_test SOURCES cli_sequence_test.cpp LIBS util
                 DEPENDS velto-host velto_color_extract cli_faulty)
  target_compile_definitions(cli_sequence_test PRIVATE VELTO_HOST_EXE="$<TARGET_FILE:velto-host>"
                                                       VELTO_FAULTY_DIR="${CMAKE_CURRENT_BINARY_DIR}/faulty")
  # --chunk, 'velto-host frames' and the progress reports farms read.
  velto_add_test(cli_farm_test SOURCES cli_farm_test.cpp DEPENDS velto-host velto_color_extract)
  target_compile_definitions(cli_farm_test PRIVATE VELTO_HOST_EXE="$<TARGET_FILE:velto-host>")
  # Frame lists, their compact text and --chunk's parts, on their own.
  velto_add_test(cli_frames_test SOURCES cli_frames_test.cpp ${PROJECT_SOURCE_DIR}/cli/frames.cpp)
  target_include_directories(cli_frames_test PRIVATE ${PROJECT_SOURCE_DIR}/cli)
  # The pool of frames a sequence reuses, on its own.
  velto_add_test(cli_frame_pool_test SOURCES cli_frame_pool_test.cpp ${PROJECT_SOURCE_DIR}/cli/frame_pool.cpp)
  target_include_directories(cli_frame_pool_test PRIVATE ${PROJECT_SOURCE_DIR}/cli)
endif()

# info, text and JSON, over every effect made by velto_add_effect.
if(TARGET velto-host)
  get_property(effects GLOBAL PROPERTY VELTO_EFFECTS)
  foreach(effect IN LISTS effects)
    add_test(NAME info.${effect} COMMAND velto-host info $<TARGET_FILE:${effect}>)
    add_test(NAME info_json.${effect} COMMAND velto-host info $<TARGET_FILE:${effect}> --json)
  endforeach()
endif()

if(TARGET velto-host)
  velto_add_test(cli_manners_test SOURCES cli_manners_test.cpp DEPENDS velto-host velto_color_extract velto_diffusion)
  target_compile_definitions(cli_manners_test PRIVATE VELTO_HOST_EXE="$<TARGET_FILE:velto-host>"
                                                      VELTO_PROJECT_VERSION="${PROJECT_VERSION}"
                                                      VELTO_FREI0R_DIR="${VELTO_FREI0R_DIR}")
  if(TARGET frei0r_velto_colorizer)
    add_dependencies(cli_manners_test frei0r_velto_colorizer)
  endif()
endif()

# info --frei0r --set: each printed command run in its tool against velto-host.
if(TARGET velto-host AND TARGET frei0r_velto_colorizer AND TARGET frei0r_velto_diffusion)
  set(strings_env "VELTO_PLUGIN_PATH=${VELTO_PLUGIN_DIR}")
  if(VELTO_TOOL_PRELOAD)
    list(APPEND strings_env
      "LD_PRELOAD=${VELTO_TOOL_PRELOAD}"
      "ASAN_OPTIONS=detect_leaks=0:alloc_dealloc_mismatch=0:detect_odr_violation=0:abort_on_error=1"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  add_test(NAME frei0r_strings
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/frei0r_strings.sh $<TARGET_FILE:velto-host> ${VELTO_FREI0R_DIR})
  set_tests_properties(frei0r_strings PROPERTIES ENVIRONMENT "${strings_env}" TIMEOUT 300)
endif()

# The man page (when help2man made one) and the bash completion.
if(TARGET velto-host-man)
  add_test(NAME cli_man_page COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/man_page.sh $<TARGET_FILE:velto-host>
                                     ${PROJECT_BINARY_DIR}/cli/velto-host.1)
endif()
if(TARGET velto-host)
  add_test(NAME cli_environment_documented COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/environment_documented.sh
                                                   ${PROJECT_SOURCE_DIR} $<TARGET_FILE:velto-host>)
  add_test(NAME cli_bash_completion COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/completion.sh
                                            ${PROJECT_SOURCE_DIR}/cli/velto-host.bash $<TARGET_FILE:velto-host>)
endif()

# Every command line of the README and of the --help examples, run.
if(TARGET velto-host AND TARGET frei0r_velto_colorizer AND TARGET frei0r_velto_diffusion)
  add_test(NAME readme_commands COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/readme_commands.sh ${PROJECT_SOURCE_DIR}
                                        ${PROJECT_BINARY_DIR})
  set_tests_properties(readme_commands PROPERTIES ENVIRONMENT "${strings_env}" TIMEOUT 900)
endif()

# The streams around a render: a sequence's memory, a FIFO input, a closed
# pipe on standard output.
if(TARGET velto-host)
  velto_add_test(cli_streams_test SOURCES cli_streams_test.cpp DEPENDS velto-host velto_color_extract)
  target_compile_definitions(cli_streams_test PRIVATE VELTO_HOST_EXE="$<TARGET_FILE:velto-host>")
endif()
