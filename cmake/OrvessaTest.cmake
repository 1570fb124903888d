# orvessa_add_test_program(<name> [NO_QT] SOURCES <files...> [LIBS <targets...>]
#                          [LINK_OPTIONS <options...>])
# A program the tests build and start (a stand-in session, a fake child, a showcase): into
# build/tests, with the source and build paths and, unless NO_QT, the test support library.
function(orvessa_add_test_program name)
    cmake_parse_arguments(ARG "NO_QT" "" "SOURCES;LIBS;LINK_OPTIONS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_link_options(${name} PRIVATE ${ARG_LINK_OPTIONS})
    if(ARG_NO_QT)
        set_target_properties(${name} PROPERTIES AUTOMOC OFF)
        return()
    endif()
    target_link_libraries(${name} PRIVATE orvessa_test_support)
    target_compile_definitions(${name} PRIVATE
        ORVESSA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        ORVESSA_BINARY_DIR="${CMAKE_BINARY_DIR}"
        ORVESSA_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
    if(WIN32)
        # Static Qt: name the platform plugins the program needs.
        orvessa_windows_qt_plugins(${name})
    endif()
endfunction()

# orvessa_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>] [TIMEOUT <s>]
#                  [DEPENDS <targets...>] [WRAPPER <command...>])
# One Qt Test executable per area, registered with ctest; GUI tests run on the offscreen platform.
# DEPENDS names the programs the test starts. WRAPPER runs the test through a fixture command
# (given the executable's path and the test's own arguments last). Each run writes its results to
# test-results/<name>.txt as well as to the console, for scripts/test to list what was skipped.
function(orvessa_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;DEPENDS;WRAPPER" ${ARGN})
    orvessa_add_test_program(${name} SOURCES ${ARG_SOURCES} LIBS Qt6::Test ${ARG_LIBS})
    if(ARG_DEPENDS)
        add_dependencies(${name} ${ARG_DEPENDS})
    endif()
    set(_results ${CMAKE_BINARY_DIR}/test-results)
    file(MAKE_DIRECTORY ${_results})
    set(_log_to -o ${_results}/${name}.txt,txt -o -,txt)
    if(ARG_WRAPPER)
        add_test(NAME ${name} COMMAND ${ARG_WRAPPER} $<TARGET_FILE:${name}> ${_log_to})
    else()
        add_test(NAME ${name} COMMAND ${name} ${_log_to})
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set(_environment "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8")
    if(WIN32)
        # Wine hands QT_* variables to Windows programs only under a WINE prefix. Test logs go to
        # standard output (Qt's default without a console is the debugger channel).
        list(APPEND _environment "WINEQT_QPA_PLATFORM=offscreen" "WINEQT_FORCE_STDERR_LOGGING=1")
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "${_environment}"
        LABELS "${ARG_LABELS}")
endfunction()
