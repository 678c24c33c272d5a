# Widget tests of the profile, snippet and palette windows and the remote editor, against the real
# sshd and keyring fixtures.
quorvane_tests(windows_tests UI SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/EditableTextTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostEditorViewTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PaletteViewsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RemoteEditorTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SnippetsViewTest.cpp
)
