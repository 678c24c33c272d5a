list(APPEND QV_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CommandLineCapture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LocalSession.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PasteBridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TerminalSessionController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TranscriptArchive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TranscriptArchiveIndex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TranscriptScan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TranscriptText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TranscriptWindow.cpp
)
