# session_bench: the session controller's whole output path against libvterm alone, and `cat` in
# an SSH shell through the controller against OpenSSH. Needs the test fixtures (the test sshd).
if(TARGET quorvane_testsupport)
  add_executable(session_bench ${CMAKE_CURRENT_LIST_DIR}/SessionBench.cpp)
  target_link_libraries(session_bench PRIVATE quorvane_testsupport quorvane_core PkgConfig::VTERM)
endif()
