# docs/adding-an-effect.md: every C and C++ block compiles against the
# framework's headers (whole effects into bundles that load and pass
# validate --level 5, fragments inside a hook-like function), and its table
# of parameter kinds holds against the framework's own. The pages in
# doc_pages/ are broken on purpose: each must fail, naming its line.
if(TARGET velto-host AND TARGET velto_framework)
  get_property(doc_plugin_flags GLOBAL PROPERTY VELTO_PLUGIN_FLAGS)
  list(JOIN doc_plugin_flags " " doc_plugin_flags)
  get_property(doc_hooks GLOBAL PROPERTY VELTO_BUNDLE_HOOKS)
  # As the bundles link: clang leaves a sanitizer's runtime out of a module.
  set(doc_no_undefined --no-undefined)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND "${CMAKE_CXX_FLAGS} ${CMAKE_MODULE_LINKER_FLAGS}" MATCHES "-fsanitize=")
    set(doc_no_undefined "")
  endif()
  set(doc_blocks_command
    python3 ${CMAKE_CURRENT_SOURCE_DIR}/doc_blocks.py
      --cxx ${CMAKE_CXX_COMPILER} --cc ${CMAKE_C_COMPILER}
      "--flags=${CMAKE_CXX_FLAGS} ${doc_plugin_flags}" "--cflags=${CMAKE_C_FLAGS}"
      "--linker-flags=${CMAKE_MODULE_LINKER_FLAGS}"
      --include ${PROJECT_SOURCE_DIR}/shared/kiv --framework $<TARGET_FILE:velto_framework>
      --map ${PROJECT_SOURCE_DIR}/shared/kiv/bundle.map --hooks ${doc_hooks} ${doc_no_undefined}
      --host $<TARGET_FILE:velto-host> --validate)
  add_test(NAME doc_blocks_compile COMMAND ${doc_blocks_command} ${PROJECT_SOURCE_DIR}/docs/adding-an-effect.md)
  set_tests_properties(doc_blocks_compile PROPERTIES TIMEOUT 900)
  add_test(NAME doc_blocks_faults
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/doc_blocks_faults.sh ${CMAKE_CURRENT_SOURCE_DIR}/doc_pages
                   ${doc_blocks_command})
  set_tests_properties(doc_blocks_faults PROPERTIES TIMEOUT 900)
endif()
