# Exact float arithmetic. Every target is compiled without contraction into
# fused multiply-adds, which a test checks in the compile commands; the
# graphics unit is compiled once more with contraction and FMA, where the
# compiler and processor can, to show what that guards against.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_test(NAME float.no_contraction_in_any_target
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_fp_contract.py
                 ${CMAKE_BINARY_DIR}/compile_commands.json ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})

set(fused_flags "")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
  set(fused_flags -ffp-contract=fast -mfma)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(fused_flags -ffp-contract=fast)
endif()
set(fused_module "")
if(fused_flags)
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag("${fused_flags}" VELTO_CXX_HAS_FUSED_FLAGS)
  if(VELTO_CXX_HAS_FUSED_FLAGS)
    add_library(velto_graphics_fused MODULE
      ${PROJECT_SOURCE_DIR}/shared/kiv/velto_ae_graphics_utils.cpp
      ${PROJECT_SOURCE_DIR}/shared/kiv/font8x8.cpp)
    target_include_directories(velto_graphics_fused PRIVATE ${PROJECT_SOURCE_DIR}/shared/kiv)
    # Replaces the inherited options, -ffp-contract=off among them. GCC
    # fuses only from -O2 on, so the sanitizer build's -O1 is raised here.
    set_target_properties(velto_graphics_fused PROPERTIES
      COMPILE_OPTIONS "${VELTO_WARNINGS};${VELTO_PLUGIN_FLAGS};${fused_flags};-O2"
      PREFIX ""
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fused
      CXX_VISIBILITY_PRESET hidden)
    target_link_options(velto_graphics_fused PRIVATE -Wl,-Bsymbolic)
    set(fused_module $<TARGET_FILE:velto_graphics_fused>)
  endif()
endif()

velto_add_effect_test(float_test EFFECT graphics_test_effect.cpp SOURCES float_test.cpp LIBS ${CMAKE_DL_LIBS})
target_compile_definitions(float_test PRIVATE VELTO_FUSED_GRAPHICS="${fused_module}")
if(TARGET velto_graphics_fused)
  add_dependencies(float_test velto_graphics_fused)
endif()
