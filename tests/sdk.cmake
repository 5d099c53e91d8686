# The host library's shared pieces: the table of parameter kinds and the
# frei0r mapping on top of it.
if(TARGET velto_host)
  velto_add_test(param_kinds_test SOURCES param_kinds_test.cpp)
endif()
