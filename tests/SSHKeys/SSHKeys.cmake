quorvane_tests(sshkeys_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/KeyTool.h
  ${CMAKE_CURRENT_LIST_DIR}/SSHKeyEncodingTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SSHKeyImportTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SSHKeyLoginTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SSHKeyManagerTest.cpp
  LIBS PkgConfig::LIBSSH OpenSSL::Crypto
)
