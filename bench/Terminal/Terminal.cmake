# terminal_bench: libvterm alone against the session controller's output path on generated
# payloads, `cat` over the test sshd against OpenSSH, and the memory of one tab with full
# scrollback. Needs the test fixtures (the test sshd, a throw-away home).
if(TARGET quorvane_testsupport)
  add_executable(terminal_bench ${CMAKE_CURRENT_LIST_DIR}/TerminalBench.cpp)
  target_link_libraries(terminal_bench PRIVATE quorvane_testsupport quorvane_core PkgConfig::VTERM)
endif()
