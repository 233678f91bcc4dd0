# How Kesta is installed. scripts/package.sh installs a Release build this
# way into a staging folder and makes the Debian package from it.
#
# Under the prefix (/usr in the package):
#   lib/kesta/kesta, lib/kesta/libkesta-web.so  the shell and its web engine's module
#   lib/kesta/desktop, lib/kesta/backend/       the backend's launcher and its release
#   bin/kesta -> ../lib/kesta/kesta             the command; the shell finds its
#                                               folder from its real executable
#   share/applications, share/icons/hicolor, share/metainfo, share/man, share/doc/kesta
#
# The shell looks for `desktop` and libkesta-web.so beside its own executable,
# so the three live in one private folder and only a link goes on PATH.

if(NOT TARGET kesta)
  return()
endif()

set(KESTA_PRIVATE_DIR lib/kesta)
# Folders get the usual mode whatever the umask of whoever installs.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS kesta RUNTIME DESTINATION ${KESTA_PRIVATE_DIR})
# A module that is only ever opened by its path: no execute bit, as for any
# shared object.
install(TARGETS kesta_web LIBRARY DESTINATION ${KESTA_PRIVATE_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

set(KESTA_STAGING_DIR ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${KESTA_STAGING_DIR}/bin)
file(CREATE_LINK ../${KESTA_PRIVATE_DIR}/kesta ${KESTA_STAGING_DIR}/bin/kesta SYMBOLIC)
install(DIRECTORY ${KESTA_STAGING_DIR}/bin/ DESTINATION bin)

if(KESTA_BUILD_BACKEND)
  install(PROGRAMS ${KESTA_BACKEND_DIR}/desktop DESTINATION ${KESTA_PRIVATE_DIR})
  # Declares that the backend takes its listening socket from the shell; the
  # release step writes it unless the app binds the port itself.
  install(FILES ${KESTA_BACKEND_DIR}/desktop.listen-fds DESTINATION ${KESTA_PRIVATE_DIR} OPTIONAL)
  # The release's cookie would be the same secret in every installation; the
  # backend runs without distribution and never reads it.
  install(DIRECTORY ${KESTA_BACKEND_DIR}/backend DESTINATION ${KESTA_PRIVATE_DIR} USE_SOURCE_PERMISSIONS
          PATTERN COOKIE EXCLUDE)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/packaging/app.kesta.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/app.kesta.metainfo.xml DESTINATION share/metainfo)
foreach(icon IN ITEMS "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
  list(GET icon 0 file)
  list(GET icon 1 size)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${file} DESTINATION share/icons/hicolor/${size}/apps
          RENAME app.kesta.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/icons/icon.svg DESTINATION share/icons/hicolor/scalable/apps
        RENAME app.kesta.svg)

# The manual page and the changelog go compressed, without a name or a time in
# the gzip header, so that the same sources give the same package.
configure_file(${PROJECT_SOURCE_DIR}/packaging/kesta.1.in ${KESTA_STAGING_DIR}/kesta.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${KESTA_STAGING_DIR}/changelog COPYONLY)
add_custom_command(
  OUTPUT ${KESTA_STAGING_DIR}/kesta.1.gz ${KESTA_STAGING_DIR}/changelog.gz
  COMMAND gzip -9nkf ${KESTA_STAGING_DIR}/kesta.1 ${KESTA_STAGING_DIR}/changelog
  DEPENDS ${KESTA_STAGING_DIR}/kesta.1 ${KESTA_STAGING_DIR}/changelog
  VERBATIM)
add_custom_target(kesta_package_docs ALL DEPENDS ${KESTA_STAGING_DIR}/kesta.1.gz ${KESTA_STAGING_DIR}/changelog.gz)
install(FILES ${KESTA_STAGING_DIR}/kesta.1.gz DESTINATION share/man/man1)
install(FILES ${KESTA_STAGING_DIR}/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
        DESTINATION share/doc/kesta)
