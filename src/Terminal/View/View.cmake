# The terminal widget: renders a TerminalEmulator and turns keys, mouse and drops into its input.
list(APPEND QV_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TerminalPainter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TerminalSelection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TerminalView.cpp
)
