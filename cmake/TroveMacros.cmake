# Programs and libraries outside a library see its installed headers only:
# TROVE_PUBLIC_INCLUDE_DIR holds, for each, a header of the same name that
# includes the one in the source tree (so that no copy goes stale, and
# #pragma once sees one file whichever way it is reached), and the generated
# export headers. The private headers beside the public ones are not below it.
set(TROVE_PUBLIC_INCLUDE_DIR "${PROJECT_BINARY_DIR}/include")

# add_trove_library(<target> ALIAS <Ns::Name> EXPORT_HEADER <file> EXPORT_MACRO <MACRO>
#                   [OUTPUT_NAME <name>] [INTERNAL <object library>] SOURCES ...
#                   [HEADERS <public headers>...] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
#
# A shared library whose users write #include <dirname/header.h> for its
# public HEADERS, which are all they see of it. Symbols are hidden unless
# exported through the generated export header. With INTERNAL, the sources are
# compiled once into that object library, which the shared library is made of
# and which the tests of its internals link instead of it: their access to the
# private headers and hidden functions changes nothing that the shared library
# exports.
function(add_trove_library target)
    cmake_parse_arguments(ARG "" "ALIAS;EXPORT_HEADER;EXPORT_MACRO;OUTPUT_NAME;INTERNAL"
                          "SOURCES;HEADERS;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    get_filename_component(include_root "${CMAKE_CURRENT_SOURCE_DIR}" DIRECTORY)
    get_filename_component(binary_include_root "${CMAKE_CURRENT_BINARY_DIR}" DIRECTORY)
    get_filename_component(include_subdir "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
    set(public_dir "${TROVE_PUBLIC_INCLUDE_DIR}/${include_subdir}")
    foreach(header IN LISTS ARG_HEADERS)
        file(CONFIGURE OUTPUT "${public_dir}/${header}"
             CONTENT "#include \"${CMAKE_CURRENT_SOURCE_DIR}/${header}\"\n" @ONLY)
        set_property(GLOBAL APPEND PROPERTY TROVE_PUBLIC_HEADERS "${CMAKE_CURRENT_SOURCE_DIR}/${header}")
    endforeach()

    if(ARG_INTERNAL)
        add_library(${ARG_INTERNAL} OBJECT ${ARG_SOURCES})
        add_library(${target} SHARED $<TARGET_OBJECTS:${ARG_INTERNAL}>)
        # The export macro of the shared library, as CMake defines it there.
        target_compile_definitions(${ARG_INTERNAL} PRIVATE ${target}_EXPORTS)
        # Everything the sources see, the tests of internals see too.
        target_include_directories(${ARG_INTERNAL} PUBLIC "${include_root}" "${binary_include_root}"
                                                          "${TROVE_PUBLIC_INCLUDE_DIR}")
        target_link_libraries(${ARG_INTERNAL} PUBLIC ${ARG_PUBLIC_LIBS} ${ARG_PRIVATE_LIBS})
        set(compiled ${ARG_INTERNAL})
    else()
        add_library(${target} SHARED ${ARG_SOURCES})
        target_include_directories(${target} PRIVATE "${include_root}" "${binary_include_root}")
        set(compiled ${target})
    endif()
    add_library(${ARG_ALIAS} ALIAS ${target})
    # Installed under the same name as the alias, so that users of the
    # installed package and of the build tree write the same Trove::<Name>;
    # the Qt 6 package's Trove6::<Name> is an alias in the build tree too.
    string(REGEX REPLACE "^.*::" "" export_name "${ARG_ALIAS}")
    set_target_properties(${target} PROPERTIES EXPORT_NAME ${export_name})
    if(NOT TROVE_PACKAGE_NAME STREQUAL "Trove")
        add_library(${TROVE_PACKAGE_NAME}::${export_name} ALIAS ${target})
    endif()
    generate_export_header(${target}
        BASE_NAME ${target}
        EXPORT_MACRO_NAME ${ARG_EXPORT_MACRO}
        EXPORT_FILE_NAME "${public_dir}/${ARG_EXPORT_HEADER}")
    target_include_directories(${target}
        PUBLIC
            "$<BUILD_INTERFACE:${TROVE_PUBLIC_INCLUDE_DIR}>"
            "$<INSTALL_INTERFACE:${TROVE_INSTALL_INCLUDEDIR}>")
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    if(ARG_OUTPUT_NAME)
        set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
    endif()
    set_target_properties(${target} PROPERTIES
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR})
    install(TARGETS ${target} EXPORT TroveTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${TROVE_INSTALL_INCLUDEDIR})
    install(FILES ${ARG_HEADERS} "${public_dir}/${ARG_EXPORT_HEADER}"
        DESTINATION ${TROVE_INSTALL_INCLUDEDIR}/${include_subdir})
    trove_set_install_rpath(${target} ${CMAKE_INSTALL_LIBDIR})
endfunction()

# trove_set_install_rpath(<target> <install directory, relative to the prefix>)
#
# An installed program or plug-in finds our libraries through $ORIGIN, so that
# a prefix outside the linker's search path works without LD_LIBRARY_PATH, and
# keeps working when the prefix is moved (or chosen with cmake --install
# --prefix). The libraries need it too: a RUNPATH applies to the object that
# carries it, not to the libraries that object pulls in. Nothing is set for a
# system library directory, where the linker looks anyway.
list(FIND CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" system_index)
if(system_index EQUAL -1)
    set(TROVE_INSTALL_RPATH ON)
else()
    set(TROVE_INSTALL_RPATH OFF)
endif()
function(trove_set_install_rpath target destination)
    if(NOT TROVE_INSTALL_RPATH)
        return()
    endif()
    if(IS_ABSOLUTE "${destination}")
        set(full_destination "${destination}")
    else()
        set(full_destination "${CMAKE_INSTALL_PREFIX}/${destination}")
    endif()
    file(RELATIVE_PATH to_libdir "${full_destination}" "${CMAKE_INSTALL_FULL_LIBDIR}")
    if(to_libdir STREQUAL "")
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
    else()
        string(REGEX REPLACE "/$" "" to_libdir "${to_libdir}")
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_libdir}")
    endif()
endfunction()

# trove_compile_catalogue(<output variable> <po file> <locale directory> <language> <domain>)
#
# Compiles a catalogue with msgfmt into the layout that gettext searches,
# <locale directory>/<language>/LC_MESSAGES/<domain>.mo, and sets the output
# variable to that file. --check refuses a translation whose %1, %2, ... differ
# from the original's.
function(trove_compile_catalogue out po_file locale_dir language domain)
    find_program(MSGFMT_EXECUTABLE msgfmt REQUIRED)
    set(catalogue_dir "${locale_dir}/${language}/LC_MESSAGES")
    add_custom_command(OUTPUT "${catalogue_dir}/${domain}.mo"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${catalogue_dir}"
        COMMAND ${MSGFMT_EXECUTABLE} --check -o "${catalogue_dir}/${domain}.mo" "${po_file}"
        DEPENDS "${po_file}"
        VERBATIM)
    set(${out} "${catalogue_dir}/${domain}.mo" PARENT_SCOPE)
endfunction()
