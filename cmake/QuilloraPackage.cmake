# The quillora tool as a Debian package (the package preset; driven by
# scripts/package-deb.sh): the program, its manual page made from its own
# help, a freedesktop.org thumbnailer entry and the MIME types file managers
# need to hand us every format we read, the copyright and the changelog.
# CPack's DEB generator builds it; dpkg-shlibdeps finds the dependencies.
include(GNUInstallDirs)
set(QUILLORA_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging/linux)
set(QUILLORA_DEB_RELEASE 1)
set(QUILLORA_DEB_VERSION ${PROJECT_VERSION}-${QUILLORA_DEB_RELEASE})
set(QUILLORA_PACKAGE_MAINTAINER "Veltrane <packages@veltrane.invalid>"
    CACHE STRING "The package's Maintainer field: name <e-mail address>")

# The changelog's newest entry must be the version being packaged.
file(STRINGS ${QUILLORA_PACKAGING_DIR}/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^quillora \\(${QUILLORA_DEB_VERSION}\\) ")
  message(FATAL_ERROR "packaging/linux/changelog begins with \"${changelog_top}\": add an entry for "
                      "quillora (${QUILLORA_DEB_VERSION}) at its top")
endif()

find_program(QUILLORA_GZIP gzip REQUIRED)
find_program(QUILLORA_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

# The manual page, from the help the built program prints (gzip -n: no name
# or time stamp in the archive, so the same page gives the same bytes).
set(man ${CMAKE_CURRENT_BINARY_DIR}/packaging/quillora.1)
set(changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian)
add_custom_command(OUTPUT ${man}.gz
  COMMAND ${QUILLORA_PYTHON3} ${QUILLORA_PACKAGING_DIR}/make-manpage.py $<TARGET_FILE:quillora>
          --changelog ${QUILLORA_PACKAGING_DIR}/changelog --out ${man}
  COMMAND ${QUILLORA_GZIP} -9nf ${man}
  DEPENDS quillora ${QUILLORA_PACKAGING_DIR}/make-manpage.py ${QUILLORA_PACKAGING_DIR}/changelog
  COMMENT "Manual page quillora(1)")
add_custom_command(OUTPUT ${changelog}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${QUILLORA_PACKAGING_DIR}/changelog ${changelog}
  COMMAND ${QUILLORA_GZIP} -9nf ${changelog}
  DEPENDS ${QUILLORA_PACKAGING_DIR}/changelog)
add_custom_target(quillora_package_files ALL DEPENDS ${man}.gz ${changelog}.gz)

install(TARGETS quillora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${QUILLORA_PACKAGING_DIR}/quillora.thumbnailer DESTINATION ${CMAKE_INSTALL_DATADIR}/thumbnailers)
install(FILES ${QUILLORA_PACKAGING_DIR}/quillora-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME quillora.xml)
install(FILES ${QUILLORA_PACKAGING_DIR}/copyright ${changelog}.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillora)
install(FILES ${QUILLORA_PACKAGING_DIR}/quillora.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME quillora)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillora)
set(CPACK_PACKAGE_VENDOR Veltrane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QUILLORA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUILLORA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUILLORA_DEB_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "read and write the tags of music files
quillora shows and changes the tags of music files from the command line:
ID3v1 and ID3v2, APEv2, Vorbis comments (FLAC, Ogg Vorbis, Opus, Speex),
MP4 items, ASF attributes and the tags of WAV, AIFF and DSF files, with
their cover art and stream properties (duration, bit rate, sample rate,
channels). A save never leaves a half-written file behind.

The package also installs a thumbnailer, so that file managers following
the freedesktop.org thumbnail standard show the album cover embedded
in a music file as its thumbnail.")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/deb)
include(CPack)
