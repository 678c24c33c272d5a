list(APPEND QV_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/QuorvaneTerminalView.cpp
)
