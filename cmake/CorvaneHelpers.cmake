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

    # Its static twin, once the directory has given the library all its
    # links; see corvane_link_into_programs.
    set_property(GLOBAL APPEND PROPERTY CORVANE_SHARED_LIBRARIES ${target})
    # (A deferred call reads its arguments when it runs: the name goes in as text.)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL corvane_static_twin [[${target}]])")
endfunction()

# corvane_static_twin(<shared library>)
# <library>Static: a static library of the same object files, with the same
# usage requirements, linking what the shared library links (public or
# private), with our other libraries' twins in their place.
function(corvane_static_twin library)
    get_property(ours GLOBAL PROPERTY CORVANE_SHARED_LIBRARIES)
    set(twin ${library}Static)
    # Compiled Qt resources register themselves from an object nothing
    # refers to, which an archive would leave out: they are linked as
    # objects.
    set(objects $<TARGET_OBJECTS:${library}>)
    add_library(${twin} STATIC $<FILTER:${objects},EXCLUDE,/\\.rcc/>)
    set_target_properties(${twin} PROPERTIES LINKER_LANGUAGE CXX)
    target_link_libraries(${twin} INTERFACE $<FILTER:${objects},INCLUDE,/\\.rcc/>)
    foreach(property INTERFACE_INCLUDE_DIRECTORIES INTERFACE_COMPILE_DEFINITIONS
                     INTERFACE_COMPILE_OPTIONS INTERFACE_LINK_OPTIONS)
        set_property(TARGET ${twin} PROPERTY ${property}
            "$<TARGET_PROPERTY:${library},${property}>")
    endforeach()
    get_target_property(links ${library} LINK_LIBRARIES)
    set(twin_links)
    foreach(item ${links})
        if(item IN_LIST ours)
            set(item ${item}Static)
        endif()
        list(APPEND twin_links "${item}")
    endforeach()
    set_property(TARGET ${twin} APPEND PROPERTY INTERFACE_LINK_LIBRARIES "${twin_links}")
endfunction()

# corvane_link_into_programs(PROGRAMS <programs...> [STOOD_IN_FOR <targets...>])
# Links our shared libraries into the named programs instead, as their
# static twins: every link to one of the libraries anywhere in the build
# becomes a choice that the program at the end of the chain makes. Such
# programs map fewer shared objects at start and keep only the parts they
# call; tests and everything else keep the shared libraries. A program
# takes all twins or none, so that each process-wide object exists once in
# it. STOOD_IN_FOR names libraries whose functions the platform's loader
# layer defines (loading the real library on the first call): another
# library's direct link to one of them is left out of these programs,
# where the platform's definitions, linked in, serve it. Call at the end of
# the top-level list file, when every target exists.
function(corvane_link_into_programs)
    cmake_parse_arguments(ARG "" "" "PROGRAMS;STOOD_IN_FOR" ${ARGN})
    get_property(ours GLOBAL PROPERTY CORVANE_SHARED_LIBRARIES)
    set(choose "$<BOOL:$<TARGET_PROPERTY:CORVANE_LINK_OUR_LIBRARIES_IN>>")
    # What each link item becomes.
    set(replaced ${ours} ${ARG_STOOD_IN_FOR})
    foreach(library ${ours})
        string(MAKE_C_IDENTIFIER ${library} id)
        set(choice_${id} "$<IF:${choose},${library}Static,${library}>")
    endforeach()
    foreach(library ${ARG_STOOD_IN_FOR})
        string(MAKE_C_IDENTIFIER ${library} id)
        set(choice_${id} "$<$<NOT:${choose}>:${library}>")
    endforeach()
    set(directories ${CMAKE_SOURCE_DIR})
    set(targets)
    while(directories)
        list(POP_FRONT directories directory)
        get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
        get_property(here DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
        list(APPEND directories ${subdirectories})
        list(APPEND targets ${here})
    endwhile()
    foreach(target ${targets})
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "UTILITY")
            continue()
        endif()
        foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
            get_target_property(links ${target} ${property})
            if(NOT links)
                continue()
            endif()
            set(rewritten)
            foreach(item ${links})
                foreach(library ${replaced})
                    string(MAKE_C_IDENTIFIER ${library} id)
                    if(item STREQUAL library)
                        set(item "${choice_${id}}")
                    elseif(item STREQUAL "$<LINK_ONLY:${library}>")
                        set(item "$<LINK_ONLY:${choice_${id}}>")
                    endif()
                endforeach()
                list(APPEND rewritten "${item}")
            endforeach()
            set_property(TARGET ${target} PROPERTY ${property} "${rewritten}")
        endforeach()
    endforeach()
    foreach(program ${ARG_PROGRAMS})
        if(TARGET ${program})
            set_target_properties(${program} PROPERTIES CORVANE_LINK_OUR_LIBRARIES_IN ON)
            # Only the libraries that the objects taken in call are loaded.
            target_link_options(${program} PRIVATE LINKER:--as-needed)
        endif()
    endforeach()
endfunction()
