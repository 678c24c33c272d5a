quorvane_tests(sshkeys_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SSHKeyEncodingTest.cpp
  LIBS PkgConfig::LIBSSH OpenSSL::Crypto
)
