# Writing every output format: the table of extensions OpenImageIO claims,
# each written right or refused, on a healthy folder and on a full one; and
# the temporaries a killed writer leaves, removed by the next run.
if(TARGET velto-host)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(WRITES_OIIO REQUIRED IMPORTED_TARGET OpenImageIO)
  velto_add_test(write_formats_test SOURCES write_formats_test.cpp LIBS PkgConfig::WRITES_OIIO
                 DEPENDS velto-host velto_color_extract cli_faulty)
  target_compile_definitions(write_formats_test PRIVATE VELTO_HOST_EXE="$<TARGET_FILE:velto-host>"
                                                        VELTO_FAULTY_DIR="${CMAKE_CURRENT_BINARY_DIR}/faulty")
endif()
if(TARGET velto-host)
  velto_add_test(temporaries_test SOURCES temporaries_test.cpp DEPENDS velto-host velto_color_extract)
  target_compile_definitions(temporaries_test PRIVATE VELTO_HOST_EXE="$<TARGET_FILE:velto-host>")
endif()
