# terminal_bench: libvterm alone against our TerminalEmulator on generated payloads, and the
# memory of one tab with full scrollback. Runs without arguments.
add_executable(terminal_bench ${CMAKE_CURRENT_LIST_DIR}/TerminalBench.cpp)
target_link_libraries(terminal_bench PRIVATE quorvane_core PkgConfig::VTERM)
