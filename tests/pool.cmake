# The host's worker pool, our own row suite, and the fast paths that use it
# against the plain ones.
if(TARGET velto_host)
  velto_add_test(pool_test SOURCES pool_test.cpp)
  velto_add_test(fast_path_test SOURCES fast_path_test.cpp
                 DEPENDS velto_test_effect velto_color_extract velto_diffusion)
endif()
