target_sources(Platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/NetlinkModel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NetlinkMonitor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NetlinkParser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NetlinkSocket.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NetworkNamespace.cpp)
