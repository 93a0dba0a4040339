# Installation as desktop software and the Debian packages.
#
# Two components, one package each (cpack -G DEB in the build folder writes both):
#
#   desk -> lendingdesk         what a school installs
#     bin/lendingdesk                      launcher: per-user working folder, engine library, program
#     lib/lendingdesk/                     the program, jyxt.ico, lib/ with the cues
#     share/applications/lendingdesk.desktop
#     share/pixmaps/lendingdesk.png        the menu icon
#   No engine library: the reader vendor's libfpengine.so is the school's, and it goes where no
#   package owns a file (the launcher's comment and the README name the places), so no upgrade
#   or removal ever takes it away.
#
#   demo -> lendingdesk-demo    for a training room, installed on purpose
#     lib/lendingdesk-demo/arm_64/libfpengine.so   the simulated reader (found by the launcher
#                                                  only when the school has placed no engine)
#     bin/fpsim                            lays a simulated finger on it
#     bin/deskserver                       the reference server with its demo data
#
# The desk reads its files relative to its working directory, so the shipped folder is read-only
# and every user runs it from ${XDG_DATA_HOME:-~/.local/share}/lendingdesk (see the launcher).

set(DESK_SHIPPED_DIR lib/lendingdesk)
set(DESK_DEMO_DIR lib/lendingdesk-demo)

install(TARGETS lendingdesk RUNTIME DESTINATION ${DESK_SHIPPED_DIR} COMPONENT desk)
install(FILES ${CMAKE_SOURCE_DIR}/ui/imgs/jyxt.ico DESTINATION ${DESK_SHIPPED_DIR} COMPONENT desk)
install(FILES ${DESK_CUES} DESTINATION ${DESK_SHIPPED_DIR}/lib COMPONENT desk)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/packaging/lendingdesk.sh DESTINATION bin RENAME lendingdesk COMPONENT desk)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lendingdesk.desktop DESTINATION share/applications COMPONENT desk)
install(FILES ${CMAKE_SOURCE_DIR}/ui/imgs/logo.png DESTINATION share/pixmaps RENAME lendingdesk.png COMPONENT desk)

install(TARGETS fpengine LIBRARY DESTINATION ${DESK_DEMO_DIR}/arm_64 NAMELINK_SKIP COMPONENT demo)
install(TARGETS fpsim deskserver RUNTIME DESTINATION bin COMPONENT demo)

# ---- Debian packages: cpack -G DEB ------------------------------------------------
set(CPACK_PACKAGE_NAME lendingdesk)
set(CPACK_PACKAGE_VENDOR "lendingdesk")
set(CPACK_PACKAGE_CONTACT "lendingdesk maintainers <lendingdesk@localhost>")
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
    "Lending-desk client for a school's item-management server\n"
    "Desk staff lend items to readers identified by a scanned code, a name or a finger, take\n"
    "items back, and query, rank and export the lending records. The fingerprint reader needs\n"
    "its vendor's engine library, which this package does not contain.")
# Opened at run time, so invisible to dpkg-shlibdeps: libcurl, SDL2_mixer and espeak-ng when
# first needed (app/OnDemandLibrary.h), espeak-ng's voice data, and a CJK font (without one the
# interface shows empty boxes).
set(CPACK_DEBIAN_DESK_PACKAGE_DEPENDS
    "libcurl4, libsdl2-mixer-2.0-0, libespeak-ng1, espeak-ng-data, fonts-wqy-microhei")
set(CPACK_DEBIAN_DESK_PACKAGE_RECOMMENDS "xdg-utils")

set(CPACK_DEBIAN_DEMO_PACKAGE_NAME lendingdesk-demo)
string(CONCAT CPACK_DEBIAN_DEMO_DESCRIPTION
    "Simulated fingerprint reader and demo server for the lending desk\n"
    "For training and demonstration only. Simulates a fingerprint reader: a stand-in engine\n"
    "library that the desk finds when no vendor engine is installed, and fpsim, which lays a\n"
    "simulated finger on it. Also holds deskserver, a reference item-management server with\n"
    "demo data. A vendor engine that the school has placed always takes precedence.")
set(CPACK_DEBIAN_DEMO_PACKAGE_DEPENDS "lendingdesk (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEMO_PACKAGE_SECTION misc)

include(CPack)
