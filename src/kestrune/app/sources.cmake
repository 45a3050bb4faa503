target_sources(kestrune PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Batch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileName.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HeadlessWindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Intake.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PathCheck.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Copies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReportLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TextReport.cpp
)
