target_sources(Platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/HostResolver.cpp)
