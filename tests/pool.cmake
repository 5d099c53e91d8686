# The host's worker pool, our own row suite, and the fast paths that use it
# against the plain ones.
if(TARGET velto_host)
  velto_add_test(pool_test SOURCES pool_test.cpp)
  velto_add_test(fast_path_test SOURCES fast_path_test.cpp
                 DEPENDS velto_test_effect velto_color_extract velto_diffusion)
  velto_add_test(diffusion_parallel_test SOURCES diffusion_parallel_test.cpp
                 DEPENDS velto_diffusion)
  velto_add_test(process_pool_test SOURCES process_pool_test.cpp
                 DEPENDS velto_color_extract velto_diffusion)
endif()

# The colorizer's row filter against its pixel filter: the vector paths of
# this target, and the portable path every target has.
velto_add_effect_test(colorizer_rows_test
  EFFECT ${PROJECT_SOURCE_DIR}/velto_color_extract/velto_color_extract.cpp
  SOURCES colorizer_rows_test.cpp)
velto_add_effect_test(colorizer_rows_portable_test
  EFFECT ${PROJECT_SOURCE_DIR}/velto_color_extract/velto_color_extract.cpp
  SOURCES colorizer_rows_test.cpp)
target_compile_definitions(colorizer_rows_portable_test_effect PRIVATE VELTO_PORTABLE_ROWS)
# SSE2 alone, where the default build takes AVX2 on a processor that has it.
velto_add_effect_test(colorizer_rows_sse2_test
  EFFECT ${PROJECT_SOURCE_DIR}/velto_color_extract/velto_color_extract.cpp
  SOURCES colorizer_rows_test.cpp)
target_compile_definitions(colorizer_rows_sse2_test_effect PRIVATE VELTO_NO_AVX2_ROWS)
