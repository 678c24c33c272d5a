list(APPEND QV_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CommandHistoryStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CustomThemeStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TerminalTheme.cpp
)
