# Installation as desktop software and the Debian packages.
#
# Two components, one package each (cpack -G DEB in the build folder writes both):
#
#   desk -> lendingdesk         what a school installs
#     bin/lendingdesk                      launcher: per-user working folder, engine library, program
#     lib/lendingdesk/                     the program, jyxt.ico, lib/ with the cues
#     share/applications/lendingdesk.desktop
#     share/pixmaps/lendingdesk.png        the menu icon
#     share/man/man1/lendingdesk.1.gz, share/doc/lendingdesk/ (copyright, changelog, README.Debian)
#     /etc/udev/rules.d/90-myusb.rules     the reader's USB access, a configuration file of the
#                                          package at the path the desk checks, so a packaged desk
#                                          never asks for authorisation; purge removes it
#     /lib/udev/rules.d/70-lendingdesk-uaccess.rules   the same readers for the user at the seat
#   No engine library: the reader vendor's libfpengine.so is the school's, and it goes where no
#   package owns a file (the launcher's comment and the README name the places), so no upgrade
#   or removal ever takes it away.
#
#   demo -> lendingdesk-demo    for a training room, installed on purpose
#     lib/lendingdesk-demo/arm_64/libfpengine.so   the simulated reader (found by the launcher
#                                                  only when the school has placed no engine)
#     bin/fpsim                            lays a simulated finger on it
#     bin/deskserver                       the reference server with its demo data
#     share/man/man1/{fpsim,deskserver}.1.gz, share/doc/lendingdesk-demo/ (copyright, changelog)
#
# The desk reads its files relative to its working directory, so the shipped folder is read-only
# and every user runs it from ${XDG_DATA_HOME:-~/.local/share}/lendingdesk (see the launcher).

# An installation goes to /opt/lendingdesk unless given another prefix, never to /usr/local (the
# default, also kept in build folders configured before): the school's engine library has
# /usr/local/lib/lendingdesk/ to itself, and the program would land in that folder.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT OR CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
    set(CMAKE_INSTALL_PREFIX /opt/lendingdesk CACHE PATH "Installation prefix (never /usr/local)" FORCE)
    message(STATUS "Installation prefix: /opt/lendingdesk (/usr/local/lib/lendingdesk is the engine's folder)")
endif()

set(DESK_SHIPPED_DIR lib/lendingdesk)
set(DESK_DEMO_DIR lib/lendingdesk-demo)

install(TARGETS lendingdesk RUNTIME DESTINATION ${DESK_SHIPPED_DIR} COMPONENT desk)
install(FILES ${CMAKE_SOURCE_DIR}/ui/imgs/jyxt.ico DESTINATION ${DESK_SHIPPED_DIR} COMPONENT desk)
install(FILES ${DESK_CUES} DESTINATION ${DESK_SHIPPED_DIR}/lib COMPONENT desk)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/packaging/lendingdesk.sh DESTINATION bin RENAME lendingdesk COMPONENT desk)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lendingdesk.desktop DESTINATION share/applications COMPONENT desk)
install(FILES ${CMAKE_SOURCE_DIR}/ui/imgs/logo.png DESTINATION share/pixmaps RENAME lendingdesk.png COMPONENT desk)

install(FILES ${CMAKE_SOURCE_DIR}/packaging/90-myusb.rules DESTINATION /etc/udev/rules.d COMPONENT desk)
# The seat's user gets the reader through the uaccess tag, which udev acts on in 73-seat-late.rules:
# too early for the 90- file, so the tag has a file of its own that sorts before it.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/70-lendingdesk-uaccess.rules DESTINATION /lib/udev/rules.d COMPONENT desk)
# AppStream: the readers the rules are for, so software centres can offer the desk for them.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lendingdesk.metainfo.xml DESTINATION share/metainfo COMPONENT desk)

install(TARGETS fpengine LIBRARY DESTINATION ${DESK_DEMO_DIR}/arm_64 NAMELINK_SKIP COMPONENT demo)
install(TARGETS fpsim deskserver RUNTIME DESTINATION bin COMPONENT demo)

# Documents: the manual pages and the changelog compressed as Debian wants them (gzip -9n, so the
# bytes do not depend on the time of the build), the copyright file in both packages.
set(DESK_PACKAGE_DOCS ${CMAKE_BINARY_DIR}/package-docs)
file(MAKE_DIRECTORY ${DESK_PACKAGE_DOCS})
foreach(source packaging/changelog packaging/man/lendingdesk.1 packaging/man/fpsim.1 packaging/man/deskserver.1)
    get_filename_component(name ${source} NAME)
    execute_process(COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/${source}
        OUTPUT_FILE ${DESK_PACKAGE_DOCS}/${name}.gz RESULT_VARIABLE gzipped)
    if(NOT gzipped EQUAL 0)
        message(FATAL_ERROR "cannot compress ${source}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${source})
endforeach()
install(FILES ${DESK_PACKAGE_DOCS}/lendingdesk.1.gz DESTINATION share/man/man1 COMPONENT desk)
install(FILES ${DESK_PACKAGE_DOCS}/fpsim.1.gz ${DESK_PACKAGE_DOCS}/deskserver.1.gz DESTINATION share/man/man1
    COMPONENT demo)
foreach(component desk demo)
    if(component STREQUAL desk)
        set(package lendingdesk)
    else()
        set(package lendingdesk-demo)
    endif()
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${DESK_PACKAGE_DOCS}/changelog.gz
        DESTINATION share/doc/${package} COMPONENT ${component})
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/README.Debian DESTINATION share/doc/lendingdesk COMPONENT desk)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides DESTINATION share/lintian/overrides
    RENAME lendingdesk COMPONENT desk)

# ---- Debian packages: cpack -G DEB ------------------------------------------------
set(CPACK_PACKAGE_NAME lendingdesk)
set(CPACK_PACKAGE_VENDOR "lendingdesk")
# The project's address; a school or distributor that builds its own packages puts in theirs.
set(DESK_PACKAGE_MAINTAINER "Lending desk maintainers <lendingdesk@example.org>"
    CACHE STRING "Maintainer field of the Debian packages")
set(CPACK_PACKAGE_CONTACT "${DESK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DESK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_COMPONENTS_ALL desk demo)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The linked libraries' packages come from dpkg-shlibdeps, for each package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_DESK_PACKAGE_NAME lendingdesk)
# One text: the synopsis line, then the long description.
string(CONCAT CPACK_DEBIAN_DESK_DESCRIPTION
    "lending-desk client for a school's item-management server\n"
    "Desk staff lend items to readers identified by a scanned code, a name or a\n"
    "finger, take items back, and query, rank and export the lending records.\n"
    "The fingerprint reader needs its vendor's engine library, which this package\n"
    "does not contain. Each user's working folder holds a copy of the fingerprint\n"
    "templates; see README.Debian.")
# Opened at run time, so invisible to dpkg-shlibdeps: libcurl, SDL2_mixer and espeak-ng when
# first needed (app/OnDemandLibrary.h), espeak-ng's voice data and a CJK font (without one the
# interface shows empty boxes).
set(CPACK_DEBIAN_DESK_PACKAGE_DEPENDS
    "libcurl4, libsdl2-mixer-2.0-0, libespeak-ng1, espeak-ng-data, fonts-wqy-microhei")
# pkexec: the desk's own USB set-up asks through it when the rules file is missing (a run outside
# the package, or a rules file an administrator deleted).
# qttranslations5-l10n: Qt's Chinese translation of the toolkit's buttons and dialogs. apt installs
# it with the desk by default; without it the desk still runs (in Qt's English) and says so on
# standard error. It is Architecture: all without Multi-Arch: foreign, so as a Depends it could not
# be met for the desk installed as a foreign architecture (arm64 packages on an amd64 machine).
set(CPACK_DEBIAN_DESK_PACKAGE_RECOMMENDS "pkexec, qttranslations5-l10n")
# The rules file is a configuration file: an upgrade keeps an administrator's edits, a purge removes
# it. preinst lets a file the desk itself wrote before (unedited) give way to the package's own.
set(DESK_DEB_CONTROL ${CMAKE_BINARY_DIR}/deb-control)
file(MAKE_DIRECTORY ${DESK_DEB_CONTROL})
file(WRITE ${DESK_DEB_CONTROL}/conffiles "/etc/udev/rules.d/90-myusb.rules\n")
file(COPY ${CMAKE_SOURCE_DIR}/packaging/preinst DESTINATION ${DESK_DEB_CONTROL}
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_DESK_PACKAGE_CONTROL_EXTRA "${DESK_DEB_CONTROL}/conffiles;${DESK_DEB_CONTROL}/preinst")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DEMO_PACKAGE_NAME lendingdesk-demo)
string(CONCAT CPACK_DEBIAN_DEMO_DESCRIPTION
    "simulated fingerprint reader and demo server for the lending desk\n"
    "For training and demonstration only. Simulates a fingerprint reader: a\n"
    "stand-in engine library that the desk finds when no vendor engine is\n"
    "installed (its status says it is simulated), and fpsim, which lays a\n"
    "simulated finger on it. Also holds deskserver, a reference item-management\n"
    "server with demo data. A vendor engine that the school has placed always\n"
    "takes precedence. Upgrade it together with lendingdesk.")
set(CPACK_DEBIAN_DEMO_PACKAGE_DEPENDS "lendingdesk (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEMO_PACKAGE_SECTION misc)

include(CPack)
