# corvane_add_test(NAME <name> SOURCES <files...> LIBS <targets...>
#                  [RESOURCE_LOCK <name>])
# Builds one GoogleTest program and registers each of its tests with CTest;
# tests naming the same resource lock never run at the same time.
function(corvane_add_test)
    cmake_parse_arguments(ARG "" "NAME;RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
    if(NOT CORVANE_BUILD_TESTS)
        return()
    endif()
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} PlatformTesting
        GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${ARG_NAME} PRIVATE
        CORVANE_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
    set(lock)
    if(ARG_RESOURCE_LOCK)
        set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
    endif()
    gtest_discover_tests(${ARG_NAME}
        DISCOVERY_TIMEOUT 60
        NO_PRETTY_VALUES
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300
            ${lock})
endfunction()

# corvane_add_benchmark(NAME <name>_bench SOURCES <files...> LIBS <targets...>)
function(corvane_add_benchmark)
    cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
    if(NOT CORVANE_BUILD_BENCHMARKS)
        return()
    endif()
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} PlatformTesting benchmark::benchmark)
endfunction()

# corvane_add_tests(PREFIX <prefix> TESTS <Name>Test.cpp... LIBS <targets...>
#                   [EXTRA_SOURCES <files...>] [DEFINITIONS <definitions...>])
# Makes every listed <Name>Test.cpp its own test program, <prefix>_<name>_test,
# so each area's tests build and run without the others.
function(corvane_add_tests)
    cmake_parse_arguments(ARG "" "PREFIX;RESOURCE_LOCK" "TESTS;LIBS;EXTRA_SOURCES;DEFINITIONS"
        ${ARGN})
    foreach(source ${ARG_TESTS})
        get_filename_component(stem ${source} NAME_WE)
        string(REGEX REPLACE "Test$" "" area ${stem})
        string(TOLOWER ${area} area)
        set(target ${ARG_PREFIX}_${area}_test)
        corvane_add_test(NAME ${target} SOURCES ${source} ${ARG_EXTRA_SOURCES} LIBS ${ARG_LIBS}
            RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
        if(ARG_DEFINITIONS AND TARGET ${target})
            target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
        endif()
    endforeach()
endfunction()

include(GenerateExportHeader)
include(GNUInstallDirs)

# corvane_library_interface(<target> BASE_NAME <PREFIX> EXPORT_HEADER <dir/File.h>
#                           HEADERS <dirs...> EXPORT_SET <set> NAMESPACE <ns::>)
# Gives a shared library its public interface: an export header with
# <PREFIX>_EXPORT, hidden symbols by default, a versioned soname, no undefined
# symbols, and install rules for the library and its public headers.
function(corvane_library_interface target)
    cmake_parse_arguments(ARG "" "BASE_NAME;EXPORT_HEADER;EXPORT_SET;NAMESPACE" "HEADERS" ${ARGN})
    set(generated ${CMAKE_BINARY_DIR}/include/${ARG_EXPORT_HEADER})
    generate_export_header(${target} BASE_NAME ${ARG_BASE_NAME} EXPORT_FILE_NAME ${generated})
    set_target_properties(${target} PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR})
    target_include_directories(${target} PUBLIC
        $<BUILD_INTERFACE:${CMAKE_BINARY_DIR}/include>
        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    # References inside the library to its own functions bind at link time,
    # so that fewer symbols are looked up when a program starts.
    target_compile_options(${target} PRIVATE -fno-semantic-interposition)
    target_link_options(${target} PRIVATE -Wl,-Bsymbolic-functions)
    # Fuzzing builds leave the coverage hooks to the fuzzing engine, which
    # only the harness programs link.
    if(NOT CORVANE_FUZZ)
        target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()

    install(TARGETS ${target} EXPORT ${ARG_EXPORT_SET}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    foreach(dir ${ARG_HEADERS})
        install(DIRECTORY ${dir} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    endforeach()
    get_filename_component(header_dir ${ARG_EXPORT_HEADER} DIRECTORY)
    install(FILES ${generated} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${header_dir})
    install(EXPORT ${ARG_EXPORT_SET} NAMESPACE ${ARG_NAMESPACE}
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${ARG_EXPORT_SET})
endfunction()
