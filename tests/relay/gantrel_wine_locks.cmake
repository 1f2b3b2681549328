# Included by ctest after the discovered cases of gantrel_wine_tests: they take both locks, the
# relay's fixed port and the shared Wine prefix (its COM5 link, which they point at their own
# modemsim). gtest_discover_tests flattens a list given in its PROPERTIES, so the two names
# cannot be given there.
if(gantrel_wine_tests_TESTS)
  set_tests_properties(${gantrel_wine_tests_TESTS} PROPERTIES RESOURCE_LOCK "relay_port;wine_prefix")
endif()
