target_sources(kestrune PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ElfReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PackedElf.cpp
)
