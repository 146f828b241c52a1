target_sources(Platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/IcmpSocket.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PingSandbox.cpp)
