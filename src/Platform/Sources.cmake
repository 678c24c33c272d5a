# Layers without a display go into the core library; those that need one into the UI library.
list(APPEND QV_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SecretStore.cpp
)
list(APPEND QV_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TrayIcon.cpp
)
list(APPEND QV_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ScreenFit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WindowAppearance.cpp
)
