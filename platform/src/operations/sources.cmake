target_sources(Platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/BlockOperation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Operation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OperationQueue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OperationQueuePrivate.cpp)
