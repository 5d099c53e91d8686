# Render manifests: the record format, its reader and its locked appends on
# their own, then velto-host's --manifest, --skip-existing with it, and
# manifest merge|check end to end.
if(TARGET velto-host)
  velto_add_test(manifest_unit_test SOURCES manifest_unit_test.cpp ${PROJECT_SOURCE_DIR}/cli/manifest.cpp
                 ${PROJECT_SOURCE_DIR}/cli/json_value.cpp ${PROJECT_SOURCE_DIR}/cli/sha256.cpp)
  target_include_directories(manifest_unit_test PRIVATE ${PROJECT_SOURCE_DIR}/cli)
  # Scratch folders come from the command-line tests' header.
  target_compile_definitions(manifest_unit_test PRIVATE VELTO_VERSION="${PROJECT_VERSION}"
                                                        VELTO_HOST_EXE="$<TARGET_FILE:velto-host>")

  velto_add_test(cli_manifest_test SOURCES cli_manifest_test.cpp ${PROJECT_SOURCE_DIR}/cli/sha256.cpp
                 DEPENDS velto-host velto_color_extract)
  target_include_directories(cli_manifest_test PRIVATE ${PROJECT_SOURCE_DIR}/cli)
  target_compile_definitions(cli_manifest_test PRIVATE VELTO_HOST_EXE="$<TARGET_FILE:velto-host>")
endif()
