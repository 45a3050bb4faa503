target_sources(kestrune PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DescribePe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ElfSharedLibrary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PeStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Unpack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnpackPe.cpp
)
