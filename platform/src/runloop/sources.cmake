target_sources(Platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/FileDescriptorSource.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RunLoop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RunLoopSource.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RunLoopTesting.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Timer.cpp)

# The run-loop tests iterate the default GLib context directly, as Qt does.
# Test programs are made after the facility lists are read, hence the deferral.
function(pf_runloop_link_test_glib)
    if(TARGET platform_runloop_test)
        target_link_libraries(platform_runloop_test PRIVATE PkgConfig::GLIB)
    endif()
endfunction()
cmake_language(DEFER CALL pf_runloop_link_test_glib)
