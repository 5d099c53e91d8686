# The reference host's own behaviour, through a plug-in written in the test.
if(TARGET velto_host)
  velto_add_test(host_test SOURCES host_test.cpp DEPENDS velto_color_extract)
  velto_add_test(host_messages_test SOURCES host_messages_test.cpp DEPENDS velto_color_extract)
endif()
if(TARGET velto_host)
  velto_add_test(help_suite_test SOURCES help_suite_test.cpp)
endif()
