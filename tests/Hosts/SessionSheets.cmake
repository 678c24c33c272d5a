# The find bar, the AI answer panel and the port-forward sheet, on their own and as the session
# detail view presents them; forwards against the real sshd.
quorvane_tests(session_sheets_tests UI SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SessionSheetsTest.cpp
)
