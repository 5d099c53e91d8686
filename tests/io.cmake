# Output files and PNG reading at their limits: the output module on its own,
# and velto-host run as a child whose memory, messages and leftovers are
# checked.
if(TARGET velto-host)
  find_package(ZLIB REQUIRED)
  velto_add_test(output_file_test SOURCES output_file_test.cpp DEPENDS velto-host)
  velto_add_test(png_limits_test SOURCES png_limits_test.cpp LIBS ZLIB::ZLIB
                 DEPENDS velto-host velto_color_extract)
  velto_add_test(png_read_test SOURCES png_read_test.cpp DEPENDS velto-host)
  foreach(t output_file_test png_limits_test png_read_test)
    target_compile_definitions(${t} PRIVATE VELTO_HOST_EXE="$<TARGET_FILE:velto-host>")
  endforeach()
endif()
