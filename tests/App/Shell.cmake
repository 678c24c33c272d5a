# The application shell: session and window coordinator, start-up, menus, single instance.
quorvane_tests(shell_tests UI SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SessionManagerTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppDelegateTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SingleInstanceTest.cpp
)
# The second launch is the real program.
target_compile_definitions(shell_tests PRIVATE QV_APP_BINARY="$<TARGET_FILE:quorvane>")
add_dependencies(shell_tests quorvane)
