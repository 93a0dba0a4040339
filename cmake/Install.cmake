# Installation as desktop software and the Debian package.
#
# Layout under the prefix:
#   bin/lendingdesk                      launcher: per-user working folder, then the program
#   lib/lendingdesk/                     the program, deskserver, jyxt.ico, lib/ (cues, engine)
#   share/applications/lendingdesk.desktop
#   share/pixmaps/lendingdesk.png        the menu icon
# The desk reads its files relative to its working directory, so the shipped folder is read-only
# and every user runs it from ${XDG_DATA_HOME:-~/.local/share}/lendingdesk (see the launcher).

set(DESK_SHIPPED_DIR lib/lendingdesk)

install(TARGETS lendingdesk deskserver RUNTIME DESTINATION ${DESK_SHIPPED_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/ui/imgs/jyxt.ico DESTINATION ${DESK_SHIPPED_DIR})
install(FILES ${DESK_CUES} DESTINATION ${DESK_SHIPPED_DIR}/lib)
if(TARGET fpengine)
    install(TARGETS fpengine LIBRARY DESTINATION ${DESK_SHIPPED_DIR}/lib/arm_64 NAMELINK_SKIP)
endif()
install(PROGRAMS ${CMAKE_SOURCE_DIR}/packaging/lendingdesk.sh DESTINATION bin RENAME lendingdesk)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lendingdesk.desktop DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/ui/imgs/logo.png DESTINATION share/pixmaps RENAME lendingdesk.png)

# ---- Debian package: cpack -G DEB ------------------------------------------------
set(CPACK_PACKAGE_NAME lendingdesk)
set(CPACK_PACKAGE_VENDOR "lendingdesk")
set(CPACK_PACKAGE_CONTACT "lendingdesk maintainers <lendingdesk@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Lending-desk client for a school's item-management server")
set(CPACK_PACKAGE_DESCRIPTION
    "Desk staff lend items to readers identified by a scanned code, a name or a finger, take\n"
    "items back, and query, rank and export the lending records. Includes the reference server\n"
    "deskserver with demo data.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The linked libraries' packages come from dpkg-shlibdeps. The rest is opened at run time:
# libcurl, SDL2_mixer and espeak-ng when first needed (app/OnDemandLibrary.h), espeak-ng's
# voice data, and a CJK font (without one the interface shows empty boxes).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4, libsdl2-mixer-2.0-0, libespeak-ng1, espeak-ng-data, fonts-wqy-microhei")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
