target_sources(Platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/DefaultsFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UserDefaults.cpp)
