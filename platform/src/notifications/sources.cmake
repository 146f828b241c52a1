target_sources(Platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/Notification.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NotificationCenter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NotificationObserver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NotificationRegistry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NotificationToken.cpp)
