quorvane_tests(serverstats_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ServerStatsTest.cpp
)
