quorvane_tests(claude_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ClaudeApprovalTest.cpp
)
