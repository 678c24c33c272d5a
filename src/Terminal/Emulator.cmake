# The terminal engine: libvterm's parser and state with our own cell grid, scrollback and OSC
# scanner, and the local pseudo-terminal process. No QtGui here; the view is in View/.
list(APPEND QV_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TerminalCell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TerminalColors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TerminalEmulator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TerminalLocalProcess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TerminalOscScanner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TerminalScreen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TerminalScrollback.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TerminalSequenceFilter.cpp
)
