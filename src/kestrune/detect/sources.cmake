target_sources(kestrune PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DecideLoaderVerdict.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DetectScramblers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IdentifyLoaderVersion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SignaturePatterns.cpp
)
