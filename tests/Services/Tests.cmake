quorvane_tests(services_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/KeychainServiceTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NetworkMonitorTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StoreFileTest.cpp
)
