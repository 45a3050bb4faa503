target_sources(kestrune PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Conversion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ImageReport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LoadImage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OverlayStage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SectionLookup.cpp
)
