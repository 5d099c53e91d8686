# The functions that build velto effects, the same in velto's own tree, in a
# project that adds velto with add_subdirectory, and in one that finds the
# installed SDK with find_package(velto):
#
#   velto_add_effect(NAME SOURCES... [FREI0R_NAME name] [NO_FREI0R])
#     The effect NAME: the bundle NAME.so and, where velto has its frei0r
#     adapter, the frei0r filter frei0r-1/FREI0R_NAME.so (NAME when not
#     given; target frei0r_FREI0R_NAME), both
#     from one compilation of SOURCES, both installed (lib/velto/ and
#     lib/frei0r-1/ under the prefix). The frei0r file name is given here
#     and nowhere else. The effect is registered, so every check that runs
#     over all bundles picks it up.
#
#   velto_add_bundle(NAME [NO_INSTALL] SOURCES...)
#     A bundle alone (test bundles), registered for the export checks.
#
# A bundle is the effect's objects plus the whole framework library in one
# shared module that exports exactly the names in bundle.map, binds its own
# symbols to itself and has no GNU_UNIQUE symbol, so two bundles loaded into
# one process never use each other's g_d, hooks or framework. A frei0r filter
# holds the effect's objects, the framework, the frei0r adapter and the
# reference host library, exports only frei0r.map's f0r_* names and carries
# its own static C++ runtime, so no GNU_UNIQUE or weak runtime symbol is
# shared with the tool or another filter. A static C++ runtime keeps blocks
# of its own for the module's life (the exception pool), which an unload
# would lose: the filter stays loaded once opened (-z nodelete), so a host
# that opens and closes it repeatedly leaks nothing.
#
# What the registry holds, as global properties: VELTO_BUNDLES (every bundle
# target), VELTO_EFFECTS (the bundles of velto_add_effect) and
# VELTO_FREI0R_MODULES (their frei0r targets, named frei0r_FREI0R_NAME);
# velto_effect_frei0r_module(OUT NAME) gives an effect's frei0r target.

# The export maps: beside this file when installed, in the source tree
# otherwise.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/bundle.map)
  set_property(GLOBAL PROPERTY VELTO_BUNDLE_MAP ${CMAKE_CURRENT_LIST_DIR}/bundle.map)
  set_property(GLOBAL PROPERTY VELTO_FREI0R_MAP ${CMAKE_CURRENT_LIST_DIR}/frei0r.map)
else()
  set_property(GLOBAL PROPERTY VELTO_BUNDLE_MAP ${CMAKE_CURRENT_LIST_DIR}/../shared/kiv/bundle.map)
  set_property(GLOBAL PROPERTY VELTO_FREI0R_MAP ${CMAKE_CURRENT_LIST_DIR}/../adapters/frei0r/frei0r.map)
endif()

# The framework library, whole: nothing in an effect refers to
# EntryPointFunc, yet the bundle must export it.
function(_velto_link_framework target)
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,velto::framework>")
endfunction()

# Where a bundle or filter is written: the folder velto-host searches in
# velto's build tree; outside it the caller's default for a bundle, and
# frei0r-1/ below it for a filter (which has the bundle's file name).
function(_velto_output_dir target property fallback)
  get_property(dir GLOBAL PROPERTY ${property})
  if(NOT dir)
    set(dir ${fallback})
  endif()
  if(dir)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${dir})
  endif()
endfunction()

function(_velto_plugin_code target)
  get_property(flags GLOBAL PROPERTY VELTO_PLUGIN_FLAGS)
  target_compile_options(${target} PRIVATE ${VELTO_WARNINGS} ${flags})
  # Objects for a shared module, whatever the calling project's default.
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

function(_velto_bundle_module name)
  get_property(map GLOBAL PROPERTY VELTO_BUNDLE_MAP)
  _velto_link_framework(${name})
  _velto_output_dir(${name} VELTO_PLUGIN_DIR "")
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${map})
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic -Wl,--version-script=${map})
  set_property(GLOBAL APPEND PROPERTY VELTO_BUNDLES ${name})
endfunction()

function(velto_add_bundle name)
  cmake_parse_arguments(B "NO_INSTALL" "" "" ${ARGN})
  add_library(${name} MODULE ${B_UNPARSED_ARGUMENTS})
  _velto_plugin_code(${name})
  _velto_bundle_module(${name})
  if(NOT B_NO_INSTALL)
    install(TARGETS ${name} LIBRARY DESTINATION lib/velto)
  endif()
endfunction()

function(velto_add_effect name)
  cmake_parse_arguments(E "NO_FREI0R" "FREI0R_NAME" "" ${ARGN})
  if(NOT E_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "velto_add_effect(${name}): no source files")
  endif()
  # The effect compiles once; the bundle and the filter share its objects.
  add_library(${name}_objects OBJECT ${E_UNPARSED_ARGUMENTS})
  target_link_libraries(${name}_objects PRIVATE velto::framework)
  _velto_plugin_code(${name}_objects)

  add_library(${name} MODULE $<TARGET_OBJECTS:${name}_objects>)
  _velto_bundle_module(${name})
  install(TARGETS ${name} LIBRARY DESTINATION lib/velto)
  set_property(GLOBAL APPEND PROPERTY VELTO_EFFECTS ${name})

  if(E_NO_FREI0R OR NOT TARGET velto::frei0r)
    return()
  endif()
  if(NOT E_FREI0R_NAME)
    set(E_FREI0R_NAME ${name})
  endif()
  set(module frei0r_${E_FREI0R_NAME})
  _velto_frei0r_filter(${module} ${name}_objects ${E_FREI0R_NAME})
  _velto_output_dir(${module} VELTO_FREI0R_DIR ${CMAKE_CURRENT_BINARY_DIR}/frei0r-1)
  install(TARGETS ${module} LIBRARY DESTINATION lib/frei0r-1)
  set_property(GLOBAL APPEND PROPERTY VELTO_FREI0R_MODULES ${module})
  set_property(GLOBAL PROPERTY VELTO_FREI0R_MODULE_OF_${name} ${module})
  # Kdenlive, Shotcut and Flowblade descriptions, where velto's tree builds them.
  if(COMMAND _velto_editor_descriptions)
    _velto_editor_descriptions(${name} ${E_FREI0R_NAME})
  endif()
endfunction()

# The frei0r filter TARGET, file FILE_NAME.so, from the effect's OBJECTS
# library; not installed or registered (test filters use it alone).
function(_velto_frei0r_filter target objects file_name)
  get_property(map GLOBAL PROPERTY VELTO_FREI0R_MAP)
  add_library(${target} MODULE $<TARGET_OBJECTS:${objects}>)
  _velto_link_framework(${target})
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,velto::frei0r>")
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${file_name}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${map})
  target_link_options(${target} PRIVATE
    -static-libstdc++ -static-libgcc
    -Wl,-Bsymbolic
    -Wl,-z,nodelete
    -Wl,--as-needed
    -Wl,--version-script=${map})
endfunction()

# OUT: the frei0r target of the effect NAME, or empty when it has none.
function(velto_effect_frei0r_module out name)
  get_property(module GLOBAL PROPERTY VELTO_FREI0R_MODULE_OF_${name})
  set(${out} "${module}" PARENT_SCOPE)
endfunction()

# Compile flags for plug-in code: no exceptions, no RTTI, no float
# expressions fused into multiply-adds (results must not depend on the
# target), no unified inline statics across bundles. Clang never makes a
# symbol GNU_UNIQUE, so only GCC needs telling.
set(VELTO_PLUGIN_FLAGS -fno-exceptions -fno-rtti -ffp-contract=off)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND VELTO_PLUGIN_FLAGS -fno-gnu-unique)
endif()
set_property(GLOBAL PROPERTY VELTO_PLUGIN_FLAGS "${VELTO_PLUGIN_FLAGS}")
