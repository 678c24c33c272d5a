quorvane_tests(session_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SessionControllerTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionTranscriptTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TranscriptArchiveIndexTest.cpp
)
quorvane_tests(session_view_tests UI SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SessionViewTest.cpp
)
