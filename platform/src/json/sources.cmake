target_sources(Platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/Json.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JsonReader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JsonWriter.cpp)
