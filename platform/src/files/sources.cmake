target_sources(Platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/Files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StandardPaths.cpp)
