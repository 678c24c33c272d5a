# The main window: bars, sidebar, detail area, against the workspace and the coordinator.
quorvane_tests(main_window_tests UI SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/MainWindowViewTest.cpp
)
