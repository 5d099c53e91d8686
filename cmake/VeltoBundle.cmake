# The functions that build velto effects, the same in velto's own tree, in a
# project that adds velto with add_subdirectory, and in one that finds the
# installed SDK with find_package(velto):
#
#   velto_add_effect(NAME SOURCES... [FREI0R_NAME name] [NO_FREI0R] [NO_OFX])
#     The effect NAME: the bundle NAME.so and, where velto has its frei0r
#     adapter, the frei0r filter frei0r-1/FREI0R_NAME.so (NAME when not
#     given; target frei0r_FREI0R_NAME), and where velto has its OpenFX
#     adapter, the OpenFX bundle FREI0R_NAME.ofx.bundle holding
#     Contents/Linux-x86-64/FREI0R_NAME.ofx (target ofx_FREI0R_NAME), all
#     from one compilation of SOURCES, all installed (lib/velto/,
#     lib/frei0r-1/ and lib/OFX/Plugins/ under the prefix). The file name is
#     given here and nowhere else. The effect is registered, so every check
#     that runs over all bundles picks it up, and gets a test of its own,
#     validate_NAME: velto-host validate --level 5 on small frames (with
#     enable_testing() before the call; velto-host is the tree's or the
#     installed SDK's).
#
#     Its code compiles as velto's own does: the tree's warnings as errors
#     (VELTO_WARNINGS, which a project may set before find_package), and,
#     when the project gives no build type, optimised as the tree's default
#     build (RelWithDebInfo: -O2 -g -DNDEBUG). It compiles without C++
#     exceptions and RTTI: an effect runs inside the host's process behind a
#     C API, and an exception that crossed it would end the host, so
#     failures travel as PF_Err results. Options that turn them back on for
#     the effect's targets fail the configure, saying why.
#
#   velto_add_validate_test(NAME)
#     validate_NAME for the bundle NAME (velto_add_effect calls it).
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
# VELTO_FREI0R_MODULES (their frei0r targets, named frei0r_FREI0R_NAME),
# VELTO_OFX_MODULES (their OpenFX targets, named ofx_FREI0R_NAME);
# velto_effect_frei0r_module(OUT NAME) gives an effect's frei0r target,
# velto_effect_ofx_module(OUT NAME) its OpenFX target.
#
# An OpenFX binary is built as a frei0r filter is (the effect's objects,
# the framework, the OpenFX adapter and the reference host library, its own
# static C++ runtime, -z nodelete) and exports only ofx.map's two names.

# The export maps: beside this file when installed, in the source tree
# otherwise.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/bundle.map)
  set_property(GLOBAL PROPERTY VELTO_BUNDLE_MAP ${CMAKE_CURRENT_LIST_DIR}/bundle.map)
  set_property(GLOBAL PROPERTY VELTO_FREI0R_MAP ${CMAKE_CURRENT_LIST_DIR}/frei0r.map)
  set_property(GLOBAL PROPERTY VELTO_BUNDLE_HOOKS ${CMAKE_CURRENT_LIST_DIR}/bundle_hooks.ld)
  set_property(GLOBAL PROPERTY VELTO_OFX_MAP ${CMAKE_CURRENT_LIST_DIR}/ofx.map)
else()
  set_property(GLOBAL PROPERTY VELTO_BUNDLE_MAP ${CMAKE_CURRENT_LIST_DIR}/../shared/kiv/bundle.map)
  set_property(GLOBAL PROPERTY VELTO_FREI0R_MAP ${CMAKE_CURRENT_LIST_DIR}/../adapters/frei0r/frei0r.map)
  set_property(GLOBAL PROPERTY VELTO_BUNDLE_HOOKS ${CMAKE_CURRENT_LIST_DIR}/../shared/kiv/bundle_hooks.ld)
  set_property(GLOBAL PROPERTY VELTO_OFX_MAP ${CMAKE_CURRENT_LIST_DIR}/../adapters/openfx/ofx.map)
endif()

# Every symbol a bundle or filter uses must be defined when it links, so a
# missing descriptor or helper fails the build instead of the host's load;
# bundle_hooks.ld, read as one more input, names the descriptor and the
# filters when they are missing. Clang links a sanitizer's runtime into the
# program alone, never into a shared module, so a sanitized module built by
# clang leaves the runtime's names undefined: there the linker script's
# checks stand alone.
function(_velto_link_checks target map)
  get_property(hooks GLOBAL PROPERTY VELTO_BUNDLE_HOOKS)
  set(sanitized "${CMAKE_CXX_FLAGS} ${CMAKE_MODULE_LINKER_FLAGS}")
  if(NOT (CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND sanitized MATCHES "-fsanitize="))
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  target_link_options(${target} PRIVATE ${hooks})
  set_target_properties(${target} PROPERTIES LINK_DEPENDS "${map};${hooks}")
endfunction()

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
  get_property(warnings GLOBAL PROPERTY VELTO_PLUGIN_WARNINGS)
  target_compile_options(${target} PRIVATE ${warnings} ${flags})
  # The framework's header refuses plug-in code that has exceptions or RTTI.
  target_compile_definitions(${target} PRIVATE VELTO_PLUGIN_CODE)
  # No build type: optimised, as the tree's default build is.
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(NOT multi_config AND NOT CMAKE_BUILD_TYPE)
    separate_arguments(optimised UNIX_COMMAND "${CMAKE_CXX_FLAGS_RELWITHDEBINFO}")
    target_compile_options(${target} PRIVATE ${optimised})
  endif()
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
    VISIBILITY_INLINES_HIDDEN ON)
  _velto_link_checks(${name} ${map})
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
  cmake_parse_arguments(E "NO_FREI0R;NO_OFX" "FREI0R_NAME" "" ${ARGN})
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
  velto_add_validate_test(${name})
  # Options given to the effect's targets after this call count too: they
  # are looked at once the calling folder is read.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _velto_no_exceptions [[${name}]])")

  if(NOT E_FREI0R_NAME)
    set(E_FREI0R_NAME ${name})
  endif()
  if(NOT E_NO_OFX AND TARGET velto::ofx)
    _velto_ofx_plugin(${name} ${E_FREI0R_NAME})
  endif()
  if(E_NO_FREI0R OR NOT TARGET velto::frei0r)
    return()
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
    VISIBILITY_INLINES_HIDDEN ON)
  _velto_link_checks(${target} ${map})
  target_link_options(${target} PRIVATE
    -static-libstdc++ -static-libgcc
    -Wl,-Bsymbolic
    -Wl,-z,nodelete
    -Wl,--as-needed
    -Wl,--version-script=${map})
endfunction()

# validate_NAME: velto-host validate over the bundle NAME, every level, on
# small frames (VELTO_VALIDATE_ARGUMENTS).
function(velto_add_validate_test name)
  get_property(host GLOBAL PROPERTY VELTO_HOST_COMMAND)
  if(NOT host)
    return()
  endif()
  get_property(arguments GLOBAL PROPERTY VELTO_VALIDATE_ARGUMENTS)
  add_test(NAME validate_${name} COMMAND ${host} validate $<TARGET_FILE:${name}> ${arguments})
  # Generous: a loaded machine, or a sanitized build, is slow.
  set_tests_properties(validate_${name} PROPERTIES TIMEOUT 1800 LABELS validate)
endfunction()

# Exceptions or RTTI turned on for the effect NAME's code: the configure
# stops, saying why they are off. The global flags come before velto's
# own, which win over them; only a warning says that.
function(_velto_no_exceptions name)
  foreach(target ${name} ${name}_objects)
    get_target_property(options ${target} COMPILE_OPTIONS)
    foreach(option IN LISTS options)
      if(option MATCHES "^-f(exceptions|rtti)$")
        message(FATAL_ERROR "velto_add_effect(${name}): ${option} is given for ${target}. velto effects "
          "compile with -fno-exceptions -fno-rtti: an effect runs inside the host's process, behind its C API, "
          "and a C++ exception must never cross that API (the host cannot catch it and ends). Report a failure "
          "as a PF_Err result and with nr_ae_report, and allocate through the host's handles, testing for null, "
          "instead of try and catch.")
      endif()
    endforeach()
  endforeach()
  if(" ${CMAKE_CXX_FLAGS} " MATCHES " -f(exceptions|rtti) ")
    message(WARNING "velto_add_effect(${name}): CMAKE_CXX_FLAGS has -f${CMAKE_MATCH_1}, but the effect compiles "
      "with -fno-exceptions -fno-rtti all the same: a C++ exception must never cross the host's C API.")
  endif()
endfunction()

# The OpenFX bundle of the effect NAME: FILE_NAME.ofx.bundle, in velto's
# OpenFX folder of the build tree (lib/OFX/Plugins) or the caller's
# lib/OFX/Plugins, installed under the prefix's and registered.
function(_velto_ofx_plugin name file_name)
  get_property(dir GLOBAL PROPERTY VELTO_OFX_DIR)
  if(NOT dir)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/lib/OFX/Plugins)
  endif()
  set(target ofx_${file_name})
  _velto_ofx_binary(${target} ${name}_objects ${file_name} ${dir})
  install(TARGETS ${target} LIBRARY DESTINATION lib/OFX/Plugins/${file_name}.ofx.bundle/Contents/Linux-x86-64)
  set_property(GLOBAL APPEND PROPERTY VELTO_OFX_MODULES ${target})
  set_property(GLOBAL PROPERTY VELTO_OFX_MODULE_OF_${name} ${target})
endfunction()

# The OpenFX binary TARGET from the effect's OBJECTS library, as
# DIR/FILE_NAME.ofx.bundle/Contents/Linux-x86-64/FILE_NAME.ofx; not
# installed or registered (test plug-ins use it alone).
function(_velto_ofx_binary target objects file_name dir)
  get_property(map GLOBAL PROPERTY VELTO_OFX_MAP)
  # The bundle's name, which the plug-in's identifier is made of.
  set(name_source ${CMAKE_CURRENT_BINARY_DIR}/${target}_name.cpp)
  file(CONFIGURE OUTPUT ${name_source}
       CONTENT "extern \"C\" const char velto_ofx_bundle_name[] = \"${file_name}\";\n")
  add_library(${target} MODULE $<TARGET_OBJECTS:${objects}> ${name_source})
  _velto_link_framework(${target})
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,velto::ofx>")
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    SUFFIX ".ofx"
    OUTPUT_NAME ${file_name}
    LIBRARY_OUTPUT_DIRECTORY ${dir}/${file_name}.ofx.bundle/Contents/Linux-x86-64
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  _velto_link_checks(${target} ${map})
  target_link_options(${target} PRIVATE
    -static-libstdc++ -static-libgcc
    -Wl,-Bsymbolic
    -Wl,-z,nodelete
    -Wl,--as-needed
    -Wl,--version-script=${map})
endfunction()

# OUT: the OpenFX target of the effect NAME, or empty when it has none.
function(velto_effect_ofx_module out name)
  get_property(module GLOBAL PROPERTY VELTO_OFX_MODULE_OF_${name})
  set(${out} "${module}" PARENT_SCOPE)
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

# Warnings are errors for plug-in code, in the tree and outside it, unless
# the project sets VELTO_WARNINGS first. GCC 12 at -O3 reports std::string
# concatenation as an overlapping copy (a known false positive of
# -Wrestrict).
if(NOT DEFINED VELTO_WARNINGS)
  set(VELTO_WARNINGS -Wall -Wextra -Wshadow -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    list(APPEND VELTO_WARNINGS -Wno-restrict)
  endif()
endif()
set_property(GLOBAL PROPERTY VELTO_PLUGIN_WARNINGS "${VELTO_WARNINGS}")

# What validate_NAME runs: every level, on two small frames (one of odd
# sizes, one a single pixel wide).
set_property(GLOBAL PROPERTY VELTO_VALIDATE_ARGUMENTS --level 5 --size 37x23 --size 1x9)
