# The dictation settings records of settings.json and the small value types of the workflows.
list(APPEND QV_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AppSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DampfAblassenSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EmojiTextSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HotkeyMode.h
  ${CMAKE_CURRENT_LIST_DIR}/PromptProfile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SettingsCoding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TextImprovementSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TranscriptionSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WorkflowPhase.h
  ${CMAKE_CURRENT_LIST_DIR}/WorkflowType.cpp
)
