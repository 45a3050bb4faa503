target_sources(kestrune PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CodeNames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DecodePackHeader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LocatePackHeader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PackHeaderFields.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReadPackHeader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReleaseTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FindLoaderVersion.cpp
)
