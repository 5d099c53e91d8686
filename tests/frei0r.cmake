# The frei0r filters: driven through their f0r_* functions against the
# reference host, checked for what they export and need, and run in the real
# tools (ffmpeg, melt, gst-launch) against velto-host.
if(TARGET frei0r_velto_colorizer AND TARGET frei0r_velto_diffusion)
  velto_add_test(frei0r_adapter_test SOURCES frei0r_adapter_test.cpp
                 DEPENDS frei0r_velto_colorizer frei0r_velto_diffusion
                         frei0r_velto_test_effect frei0r_velto_test_pixel_effect
                         velto_color_extract velto_diffusion velto_test_effect)
  target_include_directories(frei0r_adapter_test PRIVATE ${FREI0R_INCLUDE_DIR})
  target_compile_definitions(frei0r_adapter_test PRIVATE VELTO_FREI0R_DIR="${VELTO_FREI0R_DIR}"
                             VELTO_TEST_FREI0R_DIR="${VELTO_TEST_FREI0R_DIR}")
  # A filter reads VELTO_THREADS once per process: the same tests again
  # with one thread, with a count that divides nothing evenly, and with 16.
  foreach(threads 1 3 16)
    gtest_discover_tests(frei0r_adapter_test DISCOVERY_TIMEOUT 60 TEST_SUFFIX .threads${threads}
                         PROPERTIES ENVIRONMENT VELTO_THREADS=${threads})
  endforeach()

  velto_add_test(frei0r_rows_test SOURCES frei0r_rows_test.cpp
                 ${PROJECT_SOURCE_DIR}/adapters/frei0r/rgba_rows.cpp)
  target_include_directories(frei0r_rows_test PRIVATE ${PROJECT_SOURCE_DIR}/adapters/frei0r)

  # Every filter made by velto_add_effect (target frei0r_NAME).
  get_property(modules GLOBAL PROPERTY VELTO_FREI0R_MODULES)
  foreach(target IN LISTS modules)
    string(REGEX REPLACE "^frei0r_" "" module ${target})
    add_test(NAME frei0r_exports_${module}
             COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/check_exports.sh
                     $<TARGET_FILE:${target}> ${PROJECT_SOURCE_DIR}/adapters/frei0r/frei0r.map)
    add_test(NAME frei0r_runtime_${module}
             COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/frei0r_check_runtime.sh
                     $<TARGET_FILE:${target}>)
  endforeach()

  if(TARGET velto-host)
    set(tool_env "VELTO_PLUGIN_PATH=${VELTO_PLUGIN_DIR}")
    if(VELTO_TOOL_PRELOAD)
      # Leak and mismatch reports would be the tools' own and their
      # libraries', not ours.
      list(APPEND tool_env
        "LD_PRELOAD=${VELTO_TOOL_PRELOAD}"
        "ASAN_OPTIONS=detect_leaks=0:alloc_dealloc_mismatch=0:detect_odr_violation=0:abort_on_error=1"
        "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
    endif()
    foreach(case ffmpeg threads chain lutrgb padded melt melt-slices gstreamer)
      add_test(NAME frei0r_tools_${case}
               COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/frei0r_tools.sh ${case}
                       $<TARGET_FILE:velto-host> ${VELTO_FREI0R_DIR})
      set_tests_properties(frei0r_tools_${case} PROPERTIES
        ENVIRONMENT "${tool_env}" TIMEOUT 300)
    endforeach()
    # Every effect with a filter: info --frei0r names the filter's file, and
    # its ffmpeg example renders what velto-host renders.
    get_property(effects GLOBAL PROPERTY VELTO_EFFECTS)
    foreach(effect IN LISTS effects)
      velto_effect_frei0r_module(target ${effect})
      if(NOT target)
        continue()
      endif()
      get_target_property(file_name ${target} OUTPUT_NAME)
      add_test(NAME frei0r_tools_info_${effect}
               COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/frei0r_tools.sh info
                       $<TARGET_FILE:velto-host> ${VELTO_FREI0R_DIR} ${effect} ${file_name})
      set_tests_properties(frei0r_tools_info_${effect} PROPERTIES
        ENVIRONMENT "${tool_env}" TIMEOUT 300)
    endforeach()

    # The side-by-side benchmark runs end to end on a tiny frame, one round:
    # its references are checked against the bundles byte for byte and its
    # table is printed. Nothing here is timed.
    if(TARGET velto_bench_jobs)
      add_test(NAME bench_compare_runs
               COMMAND bash -c "\"$0\" --build \"$1\" --rounds 1 --sizes 40x30 --scaling-sizes 8x8,40x30,80x60 > \"$2\" && grep -q '^### 40x30, all ' \"$2\" && grep -q '^| colorizer through the host / memcpy |' \"$2\" && grep -q '^| 80x60 | ' \"$2\" && grep -q 'fixed cost' \"$2\""
                       ${PROJECT_SOURCE_DIR}/bench/compare.sh ${CMAKE_BINARY_DIR}
                       ${CMAKE_CURRENT_BINARY_DIR}/bench_compare.md)
      set_tests_properties(bench_compare_runs PROPERTIES ENVIRONMENT "${tool_env}" TIMEOUT 300)
    endif()
  endif()
endif()
