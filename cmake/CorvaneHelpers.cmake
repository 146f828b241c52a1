# corvane_add_test(NAME <name> SOURCES <files...> LIBS <targets...>)
# Builds one GoogleTest program and registers each of its tests with CTest.
function(corvane_add_test)
    cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
    if(NOT CORVANE_BUILD_TESTS)
        return()
    endif()
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${ARG_NAME} PRIVATE
        CORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        CORVANE_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
    gtest_discover_tests(${ARG_NAME}
        DISCOVERY_TIMEOUT 60
        NO_PRETTY_VALUES
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
endfunction()

# corvane_add_benchmark(NAME <name>_bench SOURCES <files...> LIBS <targets...>)
function(corvane_add_benchmark)
    cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
    if(NOT CORVANE_BUILD_BENCHMARKS)
        return()
    endif()
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()

# corvane_add_tests(PREFIX <prefix> DIR <dir> LIBS <targets...>
#                   [EXTRA_SOURCES <files...>] [DEFINITIONS <definitions...>])
# Makes every <dir>/<Name>Test.cpp its own test program, <prefix>_<name>_test,
# so each area's tests build and run without the others.
function(corvane_add_tests)
    cmake_parse_arguments(ARG "" "PREFIX;DIR" "LIBS;EXTRA_SOURCES;DEFINITIONS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*Test.cpp)
    foreach(source ${sources})
        get_filename_component(stem ${source} NAME_WE)
        string(REGEX REPLACE "Test$" "" area ${stem})
        string(TOLOWER ${area} area)
        set(target ${ARG_PREFIX}_${area}_test)
        corvane_add_test(NAME ${target} SOURCES ${source} ${ARG_EXTRA_SOURCES} LIBS ${ARG_LIBS})
        if(ARG_DEFINITIONS AND TARGET ${target})
            target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
        endif()
    endforeach()
endfunction()
