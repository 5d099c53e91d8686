# Colour and depth through velto-host render: scene-linear files converted
# for the 8-bit effects and back, depths kept, labels, the loss warning.
# oiiotool (openimageio-tools) gives the reference conversion.
if(TARGET velto-host)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(COLOUR_OIIO REQUIRED IMPORTED_TARGET OpenImageIO)
  find_program(OIIOTOOL oiiotool REQUIRED)
  velto_add_test(cli_colour_test SOURCES cli_colour_test.cpp LIBS PkgConfig::COLOUR_OIIO
                 DEPENDS velto-host velto_color_extract)
  target_compile_definitions(cli_colour_test PRIVATE VELTO_HOST_EXE="$<TARGET_FILE:velto-host>"
                                                     OIIOTOOL_EXE="${OIIOTOOL}")
  # The conversion and depth rules on their own.
  velto_add_test(convert_test SOURCES convert_test.cpp)
endif()
