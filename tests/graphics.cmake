# The graphics utilities, called directly in tests that link the framework
# objects with a one-row effect. Those that call the host run against the
# reference host's callbacks.
velto_add_effect_test(graphics_test EFFECT graphics_test_effect.cpp SOURCES graphics_test.cpp)
if(TARGET velto_host)
  velto_add_effect_test(graphics_host_test EFFECT graphics_test_effect.cpp SOURCES graphics_host_test.cpp)
endif()
