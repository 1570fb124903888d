# Windows-only build settings: a self-contained static build and the launcher's packaging.

# No MinGW runtime DLL (libstdc++, libgcc, winpthread) beside any executable, tests included.
add_link_options(-static)

# liblzma's headers declare its functions dllimport unless told that the library is static.
set_property(TARGET LibLZMA::LibLZMA APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS LZMA_API_STATIC)
# libcurl's CMake package says CURL_STATICLIB itself; the module-mode fallback does not.
get_target_property(_curl_defs CURL::libcurl INTERFACE_COMPILE_DEFINITIONS)
if(NOT _curl_defs MATCHES "CURL_STATICLIB")
    set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
endif()

# Static Qt links only the plugins a target names: the native platform for the real window, the
# offscreen one for tests (QT_QPA_PLATFORM=offscreen), and the ICO reader for icon.ico.
function(orvessa_windows_qt_plugins target)
    qt_import_plugins(${target}
        INCLUDE_BY_TYPE platforms Qt6::QWindowsIntegrationPlugin Qt6::QOffscreenIntegrationPlugin
        INCLUDE_BY_TYPE imageformats Qt6::QICOPlugin)
endfunction()

# GUI subsystem (no console window on a double-click), icon, version information and manifest.
function(orvessa_windows_packaging target)
    set(_dir ${PROJECT_BINARY_DIR}/generated/windows)
    set(ORVESSA_ICON_FILE ${PROJECT_SOURCE_DIR}/resources/icon.ico)
    set(ORVESSA_MANIFEST_FILE ${_dir}/launcher.manifest)
    set(ORVESSA_VERSION_QUAD ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
    configure_file(${PROJECT_SOURCE_DIR}/resources/windows/launcher.manifest.in ${ORVESSA_MANIFEST_FILE} @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/resources/windows/launcher.rc.in ${_dir}/launcher.rc @ONLY)
    target_sources(${target} PRIVATE ${_dir}/launcher.rc)
    set_source_files_properties(${_dir}/launcher.rc PROPERTIES
        OBJECT_DEPENDS "${ORVESSA_ICON_FILE};${ORVESSA_MANIFEST_FILE}")
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
    orvessa_windows_split_debug(${target})
endfunction()

# orvessa_windows_delay_imports(<target> <dir> <names...>)
# <target> takes the functions listed in <dir>/<name>.def from <name>.dll when one is first called,
# instead of having the loader map <name>.dll before the program starts. Windows looks for a
# load-time import that is not a known DLL in the program's own folder first; a delay-loaded one is
# mapped by the program itself, from System32 only (src/app/dll_search_win.cpp). The delay-import
# libraries (dlltool --output-delaylib) are linked whole, ahead of the ordinary import libraries
# that Qt names, so every function listed comes from them. dlltool's x64 thunk keeps the integer
# argument registers across the helper but not the floating-point ones: a .def may list no function
# that takes a float or a double.
function(orvessa_windows_delay_imports target dir)
    set(_out ${PROJECT_BINARY_DIR}/generated/windows/delay_load)
    file(MAKE_DIRECTORY ${_out})
    set(_libs)
    foreach(_name ${ARGN})
        # Run where it writes: dlltool names the library's symbols after the path it is given.
        add_custom_command(OUTPUT ${_out}/lib${_name}_delay.a
            COMMAND ${CMAKE_DLLTOOL} --input-def ${dir}/${_name}.def --dllname ${_name}.dll
                    --output-delaylib lib${_name}_delay.a
            WORKING_DIRECTORY ${_out}
            DEPENDS ${dir}/${_name}.def
            COMMENT "Delay-import library for ${_name}.dll"
            VERBATIM)
        list(APPEND _libs ${_out}/lib${_name}_delay.a)
    endforeach()
    add_custom_target(${target}_delay_imports DEPENDS ${_libs})
    add_dependencies(${target} ${target}_delay_imports)
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${_libs}>")
endfunction()

# The installer DLL: its own version information (what Explorer and scanners read from a signed
# file), shipped stripped like the launcher.
function(orvessa_windows_module_packaging target)
    set(_dir ${PROJECT_BINARY_DIR}/generated/windows)
    configure_file(${PROJECT_SOURCE_DIR}/resources/windows/installer_module.rc.in ${_dir}/installer_module.rc @ONLY)
    target_sources(${target} PRIVATE ${_dir}/installer_module.rc)
    orvessa_windows_split_debug(${target})
endfunction()

# Ships the program stripped (about half its size) and keeps its debug information beside it in
# <name>.debug, which debuggers find through the program's debug link. Dropping unreferenced
# sections at link time (--gc-sections) saves under 1 KB with the SDK's static Qt, so it is not used.
# Signing (scripts/sign-windows) comes after this: stripping a signed file would break its signature.
function(orvessa_windows_split_debug target)
    if(NOT CMAKE_OBJCOPY)
        return()
    endif()
    set(_file $<TARGET_FILE_NAME:${target}>)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${_file} ${_file}.debug
        COMMAND ${CMAKE_OBJCOPY} --strip-all ${_file}
        COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${_file}.debug ${_file}
        WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
        VERBATIM)
endfunction()
