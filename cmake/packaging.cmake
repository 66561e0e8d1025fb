# The Debian package of the program: `cpack -G DEB` in the build folder makes radcal_VERSION_ARCH.deb
# with the program, its workflow and ExifTool configuration, a desktop entry, an icon, a manual page
# made from the program's own help, and the runtime dependencies dpkg-shlibdeps finds.

set(radcal_man_page ${PROJECT_BINARY_DIR}/radcal.1.gz)
add_custom_command(OUTPUT ${radcal_man_page}
  COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/man_page.sh $<TARGET_FILE:radcal> ${radcal_man_page}
  DEPENDS radcal ${PROJECT_SOURCE_DIR}/packaging/man_page.sh
  COMMENT "Writing the manual page from radcal --help")
set(radcal_changelog ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${radcal_changelog}
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${radcal_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  COMMENT "Compressing the package changelog")
add_custom_target(radcal_package_files ALL DEPENDS ${radcal_man_page} ${radcal_changelog})

install(FILES ${radcal_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/radcal.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/radcal.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${radcal_changelog}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME radcal)
set(CPACK_PACKAGE_VENDOR "the radcal developers")
set(CPACK_PACKAGE_CONTACT "radcal maintainers <maintainers@users.noreply.c-seed-1137c921.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "calibrated products from KV730 multispectral rig captures")
set(CPACK_PACKAGE_DESCRIPTION
    "radcal turns the raw 16-bit captures of the KV730 airborne camera rig (750,
761 and 778 nm single-band sensors and two colour-mosaic modules) into
band-registered radiance and reflectance stacks (GeoTIFF), a workbook of
downwelling irradiance per exposure, solar-induced chlorophyll fluorescence
images by the 3FLD method, a position file and a quality report.

It has a main window with Chinese labels for the operator and a command line
for single flights and whole campaigns.")
# The libraries come from dpkg-shlibdeps; these are what the program starts or reads at run time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libimage-exiftool-perl, qttranslations5-l10n, fonts-arphic-uming | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "snakemake, python3-yaml, python3-xlrd, python3-gdal")
include(CPack)
