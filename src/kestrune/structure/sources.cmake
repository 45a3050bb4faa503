target_sources(kestrune PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PackedElf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PackedPe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReadPackedStructure.cpp
)
