target_sources(Platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/Reachability.cpp)
