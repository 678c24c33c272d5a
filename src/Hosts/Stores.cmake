list(APPEND QV_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/BookmarkStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EditableText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostSecrets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PathBookmark.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SSHConfigImport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SSHHost.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Snippet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SnippetStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StoreCoding.cpp
)
