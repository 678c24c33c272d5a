# The application shell: session and window coordinator, start-up, menus, single instance.
quorvane_tests(shell_tests UI SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SessionManagerTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppDelegateTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SingleInstanceTest.cpp
)
# The second launch is the real program.
target_compile_definitions(shell_tests PRIVATE QV_APP_BINARY="$<TARGET_FILE:quorvane>")
add_dependencies(shell_tests quorvane)

# Under a real X server with a stand-in tray: the main window and the popover are drawn in German.
# The screenshots stay in the build folder for a human to look at.
pkg_check_modules(QV_SHELL_X11 REQUIRED IMPORTED_TARGET x11)
add_executable(tray_helper ${CMAKE_CURRENT_LIST_DIR}/tray-helper.c)
target_link_libraries(tray_helper PRIVATE PkgConfig::QV_SHELL_X11)
add_executable(shell_screenshot_test
  ${CMAKE_CURRENT_LIST_DIR}/ShellScreenshotTest.cpp
  ${PROJECT_SOURCE_DIR}/tests/fixtures/TestMainGui.cpp
  ${PROJECT_SOURCE_DIR}/tests/fixtures/SanitizerOptions.cpp)
target_link_libraries(shell_screenshot_test PRIVATE quorvane_ui quorvane_testsupport PkgConfig::XCB)
target_compile_definitions(shell_screenshot_test PRIVATE QV_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}")
add_test(NAME app_renders_german
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/app-renders-german.sh $<TARGET_FILE:tray_helper> $<TARGET_FILE:shell_screenshot_test>)
set_tests_properties(app_renders_german PROPERTIES TIMEOUT 120 ENVIRONMENT "${QV_SCRIPT_TEST_ENVIRONMENT}")
# Every window once more at twice the scale, where the 1280 × 800 screen is 640 × 400: each fits.
add_test(NAME app_renders_scaled
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/app-renders-german.sh $<TARGET_FILE:tray_helper> $<TARGET_FILE:shell_screenshot_test>)
set_tests_properties(app_renders_scaled PROPERTIES TIMEOUT 120 ENVIRONMENT
  "${QV_SCRIPT_TEST_ENVIRONMENT};QT_SCALE_FACTOR=2;GTEST_FILTER=ShellScreenshotTest.EveryWindowTakesTheLookAndFitsTheScreen")
