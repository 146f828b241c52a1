target_sources(Platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/DelayedWork.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DispatchGroup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DispatchQueue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DispatchSemaphore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ThreadPool.cpp)
