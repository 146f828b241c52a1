target_sources(Platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/Observable.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ObservationRegistry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ObservationToken.cpp)
