# The theme editor sheet and the browser of the transcript archive.
list(APPEND QV_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ThemeEditorView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TranscriptArchiveView.cpp
)
