target_sources(kestrune PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ElfReader.cpp
)
