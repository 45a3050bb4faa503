target_sources(kestrune PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ByteSearch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NeedleScanner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SecondThread.cpp
)
