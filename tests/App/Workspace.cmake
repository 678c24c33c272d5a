quorvane_tests(workspace_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/LLMServiceTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WorkspaceModelTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WorkspaceSessionTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WorkspaceTerminalTabTest.cpp
  ${PROJECT_SOURCE_DIR}/tests/fixtures/OpenAIStub.cpp
)
