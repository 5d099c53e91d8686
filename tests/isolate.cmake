# Reads and writes in the image-library helper process: a stand-in module
# that crashes, exits, spins, sleeps or hogs memory on request, in a copy
# of the program's layout of the test's own making; hostile files made in
# the test.
if(TARGET velto-host AND TARGET velto-codec)
  add_library(codec_faulty MODULE codec_faulty_module.cpp)
  target_include_directories(codec_faulty PRIVATE ${PROJECT_SOURCE_DIR}/imageio ${PROJECT_SOURCE_DIR}/host
                                                  ${PROJECT_SOURCE_DIR}/shared/kiv)
  target_compile_options(codec_faulty PRIVATE ${VELTO_WARNINGS})
  target_compile_definitions(codec_faulty PRIVATE VELTO_REAL_OIIO_MODULE="$<TARGET_FILE:velto_host_oiio>")
  set_target_properties(codec_faulty PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/codec)
  velto_add_test(isolate_test SOURCES isolate_test.cpp DEPENDS velto-host velto-codec codec_faulty velto_color_extract)
  target_compile_definitions(isolate_test PRIVATE
    VELTO_HOST_EXE="$<TARGET_FILE:velto-host>"
    VELTO_CODEC_EXE="$<TARGET_FILE:velto-codec>"
    VELTO_FAULTY_CODEC="$<TARGET_FILE:codec_faulty>")
endif()

if(TARGET velto-host AND TARGET velto-codec)
  velto_add_test(header_check_test SOURCES header_check_test.cpp DEPENDS velto-host velto-codec velto_color_extract)
  target_compile_definitions(header_check_test PRIVATE VELTO_HOST_EXE="$<TARGET_FILE:velto-host>")
endif()
