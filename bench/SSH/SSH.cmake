# The SSH layer against the system ssh client on the fixture's sshd on loopback, in the same run.
# They start the sshd themselves, so they need the test build (quorvane_testsupport).
if(TARGET quorvane_testsupport)
  # 256 MiB down and up: MB/s, ratio ours/OpenSSH, peak memory.
  add_executable(ssh_transfer_bench ${CMAKE_CURRENT_LIST_DIR}/SSHTransferBench.cpp)
  target_link_libraries(ssh_transfer_bench PRIVATE quorvane_core quorvane_testsupport)
  # Keystroke echo through a PTY shell (p50, p99) and 256 MiB through a local forward.
  add_executable(ssh_interactive_bench ${CMAKE_CURRENT_LIST_DIR}/SSHInteractiveBench.cpp)
  target_link_libraries(ssh_interactive_bench PRIVATE quorvane_core quorvane_testsupport util)
endif()
