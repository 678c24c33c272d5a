# Widget tests of the theme editor sheet and the transcript archive browser.
quorvane_tests(workspace_view_tests UI SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ThemeEditorViewTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TranscriptArchiveViewTest.cpp
)
