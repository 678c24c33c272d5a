list(APPEND QV_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/MainWindowView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainWindowTopBar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainWindowBottomBar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SidebarView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DetailHost.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EmptyStateView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionToolbar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionDetailView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SnippetFillSheet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HealthDot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ThemedChrome.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WindowChromeStyler.cpp
)
