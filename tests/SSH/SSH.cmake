quorvane_tests(ssh_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SSHTestSupport.h
  ${CMAKE_CURRENT_LIST_DIR}/SSHTestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KnownHostsStoreTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainThreadQueueTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RemoteCommandTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SSHConnectionTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SSHDelegatesTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SSHFileStreamTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SSHForwardTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SSHShellTest.cpp
)
