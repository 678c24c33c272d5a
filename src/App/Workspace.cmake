list(APPEND QV_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/HandoffActivity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QuorvaneShell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QuorvaneShellBackground.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QuorvaneShellSessions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QuorvaneShellTabServices.cpp
)
# The terminal look needs the desktop's fonts, so it lives with the widgets.
list(APPEND QV_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/QuorvaneShellAppearance.cpp
)
