add_subdirectory(effects)
if(TARGET velto_host)
  velto_add_test(framework_test SOURCES framework_test.cpp
                 DEPENDS velto_test_effect velto_test_empty)
  velto_add_test(stamp_test SOURCES stamp_test.cpp DEPENDS velto_color_extract)
endif()
