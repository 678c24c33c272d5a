# UI: the terminal look is applied to real terminal views (offscreen).
quorvane_tests(workspace_tests UI SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/LLMServiceTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WorkspaceModelTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WorkspaceSessionTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WorkspaceTerminalTabTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WorkspaceViewAppearanceTest.cpp
  ${PROJECT_SOURCE_DIR}/tests/fixtures/OpenAIStub.cpp
)
