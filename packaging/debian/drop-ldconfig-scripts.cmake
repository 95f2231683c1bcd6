# Run by cpack once the packages are made (CPACK_POST_BUILD_SCRIPTS). cpack gives a package with
# a library in the linker's folders a postinst and a postrm that run ldconfig; a package whose
# `triggers` activates dpkg's ldconfig trigger needs neither. For each such .deb of
# CPACK_PACKAGE_FILES this takes the two scripts out, when they are exactly cpack's, and builds
# the package again from its unpacked tree (owner root, as cpack made it).
find_program(VARNOK_DPKG_DEB dpkg-deb REQUIRED)

# cpack's two scripts, word for word (blanks aside): anything else is left alone.
set(ldconfig_postinst [[#!/bin/sh set -e if [ "$1" = "configure" ]; then ldconfig fi]])
set(ldconfig_postrm [[#!/bin/sh set -e if [ "$1" = "remove" ]; then ldconfig fi]])

foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.deb$")
        continue()
    endif()
    set(tree "${package}.tree")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND ${VARNOK_DPKG_DEB} --raw-extract "${package}" "${tree}"
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "dpkg-deb could not unpack ${package}")
    endif()
    set(control "${tree}/DEBIAN")
    set(dropped FALSE)
    if(EXISTS "${control}/triggers")
        file(READ "${control}/triggers" triggers)
        if(triggers MATCHES "activate-noawait ldconfig")
            foreach(script postinst postrm)
                if(EXISTS "${control}/${script}")
                    file(READ "${control}/${script}" text)
                    string(REGEX REPLACE "[ \t\r\n]+" " " words "${text}")
                    string(STRIP "${words}" words)
                    if(words STREQUAL ldconfig_${script})
                        file(REMOVE "${control}/${script}")
                        set(dropped TRUE)
                    else()
                        message(WARNING "${package}: ${script} is not cpack's ldconfig call; "
                                        "kept:\n${text}")
                    endif()
                endif()
            endforeach()
        endif()
    endif()
    if(dropped)
        execute_process(
            COMMAND ${VARNOK_DPKG_DEB} --root-owner-group -Zxz --build "${tree}" "${package}"
            RESULT_VARIABLE status OUTPUT_QUIET)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "dpkg-deb could not build ${package} again")
        endif()
        message(STATUS "${package}: ldconfig by trigger only")
    endif()
    file(REMOVE_RECURSE "${tree}")
endforeach()
