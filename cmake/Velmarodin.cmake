# One static library per source folder, from the files found in it (and its subfolders,
# except those that are libraries of their own).
function(velmarodin_library name)
    cmake_parse_arguments(ARG "" "" "PUBLIC_LIBS;PRIVATE_LIBS;EXCLUDE" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    foreach(ex IN LISTS ARG_EXCLUDE)
        list(FILTER sources EXCLUDE REGEX "${CMAKE_CURRENT_SOURCE_DIR}/${ex}/")
    endforeach()
    if(NOT sources)
        # An empty folder still gives a target, so that others can link it.
        set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
    endif()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# One GoogleTest executable for the tests of one folder, labelled with its suite.
function(velmarodin_test name label)
    cmake_parse_arguments(ARG "" "DIR" "LIBS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp ${ARG_DIR}/*.h)
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock Qt6::Core Qt6::Test)
    # A suite that needs its own main (an application object, say) has a main.cpp.
    list(FILTER sources INCLUDE REGEX "/main\\.cpp$")
    if(NOT sources)
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${name} PRIVATE
        VELMARODIN_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
        VELMARODIN_PEERS_DIR="${PROJECT_SOURCE_DIR}/tests/peers"
        VELMARODIN_BINARY_DIR="${PROJECT_BINARY_DIR}")
    # Peers on fixed loopback addresses and ports: SIP tests never run side by side.
    set(serial FALSE)
    if(label STREQUAL "sip")
        set(serial TRUE)
    endif()
    gtest_discover_tests(${name} PROPERTIES LABELS ${label} RUN_SERIAL ${serial} TIMEOUT 300 DISCOVERY_TIMEOUT 60)
endfunction()
