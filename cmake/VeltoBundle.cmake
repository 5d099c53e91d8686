# velto_add_bundle(NAME [NO_INSTALL] SOURCES...)
#
# One plug-in bundle: the effect's sources plus the framework objects, in one
# shared module that exports exactly the names in bundle.map, binds its own
# symbols to itself and has no GNU_UNIQUE symbol, so two bundles loaded into
# one process never use each other's g_d, hooks or framework.
function(velto_add_bundle name)
  cmake_parse_arguments(B "NO_INSTALL" "" "" ${ARGN})
  add_library(${name} MODULE ${B_UNPARSED_ARGUMENTS} $<TARGET_OBJECTS:velto_kiv>)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/shared/kiv)
  target_compile_options(${name} PRIVATE ${VELTO_WARNINGS} ${VELTO_PLUGIN_FLAGS})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${VELTO_PLUGIN_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/shared/kiv/bundle.map)
  target_link_options(${name} PRIVATE
    -Wl,-Bsymbolic
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/shared/kiv/bundle.map)
  if(NOT B_NO_INSTALL)
    install(TARGETS ${name} LIBRARY DESTINATION lib/velto)
  endif()
endfunction()

# Compile flags for plug-in code: no exceptions, no RTTI, no unified inline
# statics across bundles.
set(VELTO_PLUGIN_FLAGS -fno-exceptions -fno-rtti -fno-gnu-unique)
