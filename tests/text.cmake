# The 8x8 font and text drawing, called directly in a test that links the
# framework objects with a one-row effect.
velto_add_effect_test(text_test EFFECT graphics_test_effect.cpp SOURCES text_test.cpp)
