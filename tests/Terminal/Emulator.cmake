quorvane_tests(terminal_engine_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TerminalEmulatorTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TerminalLocalProcessTest.cpp
)
quorvane_tests(terminal_view_tests UI SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TerminalViewTest.cpp
)
