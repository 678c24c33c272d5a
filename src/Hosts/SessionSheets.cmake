# The find bar and the sheets a session's detail view presents from its tab's flags.
list(APPEND QV_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SearchBar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AIPanel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ForwardsSheet.cpp
)
