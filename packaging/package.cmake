# What `make install` puts and the Debian package holds: the program and the
# sample maker, their manual pages, the bash completion, a logrotate rule for
# the log a nightly run writes, an example cron file, the copyright and the
# changelog. `make deb` packs the same files with CPack.
include(GNUInstallDirs)

# The version the program names (--version, the banner) is the package's.
file(STRINGS ${CMAKE_SOURCE_DIR}/src/purge/options.h version_line REGEX "kProgramVersion\\[\\] = \"")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" QUENTOX_VERSION "${version_line}")
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog changelog_head LIMIT_COUNT 1)
string(REGEX REPLACE "^quentox \\(([^)]*)\\).*" "\\1" changelog_version "${changelog_head}")
if(NOT changelog_version STREQUAL QUENTOX_VERSION)
  message(FATAL_ERROR "packaging/changelog begins with version ${changelog_version}, "
                      "the program is version ${QUENTOX_VERSION}: add an entry for it")
endif()

# Debian's manual pages and changelog are compressed, without a time stamp.
function(quentox_gzip input output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND sh -c "gzip -9n <\"$0\" >\"$1\"" ${input} ${output}
    DEPENDS ${input} VERBATIM)
endfunction()
quentox_gzip(${CMAKE_BINARY_DIR}/quentox.1 ${CMAKE_BINARY_DIR}/quentox.1.gz)
quentox_gzip(${CMAKE_SOURCE_DIR}/packaging/quentox-sample.1 ${CMAKE_BINARY_DIR}/quentox-sample.1.gz)
quentox_gzip(${CMAKE_SOURCE_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_target(compressed ALL DEPENDS ${CMAKE_BINARY_DIR}/quentox.1.gz
                  ${CMAKE_BINARY_DIR}/quentox-sample.1.gz ${CMAKE_BINARY_DIR}/changelog.gz)

install(TARGETS quentox quentox-sample RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/quentox.1.gz ${CMAKE_BINARY_DIR}/quentox-sample.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/quentox.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quentox)
# /etc/logrotate.d below the prefix /usr, PREFIX/etc/logrotate.d below others.
set(QUENTOX_LOGROTATE ${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d/quentox)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/logrotate DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d
        RENAME quentox)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/cron DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples RENAME quentox.cron)

# The target "uninstall": removes every file the last install from this
# build tree put, as install_manifest.txt lists them, below $DESTDIR when
# that is set (`make uninstall` sets it to the one its install was given).
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -P ${CMAKE_SOURCE_DIR}/packaging/uninstall.cmake
  VERBATIM)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quentox)
set(CPACK_PACKAGE_VERSION ${QUENTOX_VERSION})
set(CPACK_PACKAGE_CONTACT "QUENTOX maintainers <maintainers@quentox.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "purge the message bases of a RemoteAccess BBS")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "QUENTOX deletes old messages from the Hudson and JAM message bases of a\n"
  "RemoteAccess 2.50 bulletin-board system, by each area's age, received and\n"
  "count limits, with a dry run that reports what a purge would delete. It\n"
  "also checks the bases, sets their counters right and packs them.\n"
  "\n"
  "The package holds the program, its sample maker quentox-sample, a\n"
  "logrotate rule for /var/log/quentox.log and an example cron file.")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The rule in /etc is installed by absolute path: CPack installs into its
# staging directory through DESTDIR.
set(CPACK_SET_DESTDIR ON)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/conffiles "${QUENTOX_LOGROTATE}\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
