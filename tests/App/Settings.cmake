# GLib parses the autostart entry back the way desktop sessions do.
pkg_check_modules(QV_SETTINGS_GLIB REQUIRED IMPORTED_TARGET glib-2.0)

quorvane_tests(settings_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SettingsRecordsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SettingsFileTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppStateTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppStateLaunchAtLoginTest.cpp
  LIBS PkgConfig::QV_SETTINGS_GLIB
)
target_compile_definitions(settings_tests PRIVATE QV_SETTINGS_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden")

quorvane_tests(tips_view_tests UI SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/HubTipsViewTest.cpp
)
