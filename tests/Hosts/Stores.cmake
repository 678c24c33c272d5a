quorvane_tests(stores_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/StoreTestSupport.h
  ${CMAKE_CURRENT_LIST_DIR}/CommandHistoryStoreTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostSecretsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostStoreTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SSHConfigImportTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SnippetTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StoreFilesTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TerminalThemeTest.cpp
)
