pkg_check_modules(PF_WIFI_LIBNL REQUIRED IMPORTED_TARGET libnl-genl-3.0)
target_sources(Platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/FakeWiFiProvider.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Nl80211StateParser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Nl80211WiFiProvider.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WiFiInterface.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WiFiProvider.cpp)
target_link_libraries(Platform PRIVATE PkgConfig::PF_WIFI_LIBNL)
