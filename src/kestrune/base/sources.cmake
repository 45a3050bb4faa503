target_sources(kestrune PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/FileSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LogText.cpp
)
