target_sources(kestrune PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DiagnoseTampering.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RepairTampering.cpp
)
