# The profile, snippet and palette windows and the remote editor sheet.
list(APPEND QV_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CommandHistoryPaletteView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CommandPaletteView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostEditorView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PalettePanel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProfilesView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RemoteEditor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SnippetsView.cpp
)
