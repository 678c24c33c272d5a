list(APPEND QV_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AppSupportPaths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JsonCoding.h
  ${CMAKE_CURRENT_LIST_DIR}/KeychainService.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NetworkMonitor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StoreFile.cpp
)
