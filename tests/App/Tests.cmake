# The application starts under a real X server, and ends cleanly on SIGTERM with nothing on stderr.
add_test(NAME app_starts_and_quits
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/app-starts-and-quits.sh $<TARGET_FILE:quorvane>)
set_tests_properties(app_starts_and_quits PROPERTIES TIMEOUT 60 ENVIRONMENT "${QV_SCRIPT_TEST_ENVIRONMENT}")
