# The coordinator owns windows, so it lives with the widgets.
list(APPEND QV_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SessionManager.cpp
)
