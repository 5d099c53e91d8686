# The frei0r filters: driven through their f0r_* functions against the
# reference host, checked for what they export and need, and run in the real
# tools (ffmpeg, melt, gst-launch) against velto-host.
if(TARGET frei0r_velto_colorizer AND TARGET frei0r_velto_diffusion)
  velto_add_test(frei0r_adapter_test SOURCES frei0r_adapter_test.cpp
                 DEPENDS frei0r_velto_colorizer frei0r_velto_diffusion
                         velto_color_extract velto_diffusion velto_test_effect)
  target_include_directories(frei0r_adapter_test PRIVATE ${FREI0R_INCLUDE_DIR})
  target_compile_definitions(frei0r_adapter_test PRIVATE VELTO_FREI0R_DIR="${VELTO_FREI0R_DIR}")

  foreach(module velto_colorizer velto_diffusion)
    add_test(NAME frei0r_exports_${module}
             COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/check_exports.sh
                     $<TARGET_FILE:frei0r_${module}> ${PROJECT_SOURCE_DIR}/adapters/frei0r/frei0r.map)
    add_test(NAME frei0r_runtime_${module}
             COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/frei0r_check_runtime.sh
                     $<TARGET_FILE:frei0r_${module}>)
  endforeach()

  if(TARGET velto-host)
    set(tool_env "VELTO_PLUGIN_PATH=${VELTO_PLUGIN_DIR}")
    if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
      # Sanitized filters need the sanitizer runtimes loaded first, so the
      # tools run with them preloaded. Leak and mismatch reports would be
      # the tools' own and their libraries', not ours.
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                      OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
                      OUTPUT_VARIABLE ubsan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
      list(APPEND tool_env
        "LD_PRELOAD=${asan_runtime} ${ubsan_runtime}"
        "ASAN_OPTIONS=detect_leaks=0:alloc_dealloc_mismatch=0:detect_odr_violation=0:abort_on_error=1"
        "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
    endif()
    foreach(case ffmpeg chain lutrgb info melt melt-slices gstreamer)
      add_test(NAME frei0r_tools_${case}
               COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/frei0r_tools.sh ${case}
                       $<TARGET_FILE:velto-host> ${VELTO_FREI0R_DIR})
      set_tests_properties(frei0r_tools_${case} PROPERTIES
        ENVIRONMENT "${tool_env}" TIMEOUT 300)
    endforeach()
  endif()
endif()
