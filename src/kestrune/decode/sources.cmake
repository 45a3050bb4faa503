target_sources(kestrune PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Adler32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CheckElfPackedData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CheckPePackedData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Decompress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ElfPlacement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReadPackedData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LzmaDecode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LzmaSdkDecode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NrvDecode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Unfilter.cpp
)
