# What `cmake --install` puts where, and the Debian package CPack builds from the same rules.
#
#   <prefix>/bin/                         the programs a user runs (not tests, fuzz targets or test clients)
#   <prefix>/<libdir>/zolvm/lib/          every library: the deliverables, the drivers and the stand-ins they load.
#                                         A private folder: the stand-ins' names (liboci8.so, libdblib.so, ...) do
#                                         not belong in the system's library path.
#   <prefix>/<libdir>/zolvm/share/zv/templates/
#                                         the page templates, where the object run-time looks: share/zv/templates
#                                         beside the folder that holds its library
#   <prefix>/include/zolvm/               the headers of the libraries a program links: the run-time (langrt) and
#                                         the communications trace (wirelog)
#   <prefix>/share/zolvm/odbcinst.ini     the eight drivers as unixODBC lists them, their paths written in
#   <prefix>/share/doc/zolvm/             the README and docs/
#
# Every installed library and program finds the others through a RUNPATH relative to itself ($ORIGIN), so the tree
# works from any prefix and holds no path into the build folder. `zvodbcinst register` adds the drivers to
# unixODBC's list; the package runs it when installed and `zvodbcinst unregister` when removed.
include(GNUInstallDirs)

# A sanitizer build is for tests: its libraries need the sanitizer's run-time loaded first, so isql, python and
# every other program of the system that loads an installed driver would stop at once. Installing one is refused
# with the folder to install instead, unless ZV_INSTALL_SANITIZED=1 is in the environment (scripts/install-check
# tests the installed tree of the test build that way, with the run-time preloaded).
if(ZV_SANITIZE)
  install(CODE "
    if(NOT \"\$ENV{ZV_INSTALL_SANITIZED}\" STREQUAL \"1\")
      message(FATAL_ERROR \"${CMAKE_BINARY_DIR} is a build with the ${ZV_SANITIZE} sanitizer, which programs \"
        \"outside it cannot load: install the plain build instead (scripts/demo makes it in build-release: \"
        \"cmake --install build-release --prefix PREFIX), or configure one without -DZV_SANITIZE.\")
    endif()
    " COMPONENT runtime)
endif()

set(ZV_INSTALL_PRIVATE ${CMAKE_INSTALL_LIBDIR}/zolvm)
set(ZV_INSTALL_LIB ${ZV_INSTALL_PRIVATE}/lib)

# The libraries of the installed tree: deliverables first, then the stand-ins they and the tools load.
set(ZV_INSTALL_LIBRARIES
  zolvm_mt zolvm_st recordkit convpane
  drvamber drvbasalt drvcoral drvdune drvember drvflint drvgarnet drvhazel zvxlat037
  setbuilder toolbelt pagegen wirelog
  platform_base platform_ui platform_uihelp platform_workbench platform_script
  langrt_mt langrt_st fileprogs odbcfw dbserver
  oci8 oci7 ctlib dblib ingres_oi ingres_ii sqlwntm prosql
  objrt fwdatagn wlkfh)

# The programs a user runs. The tours and demonstration programs stay in the build (scripts/demo runs them).
set(ZV_INSTALL_PROGRAMS
  workbench icasm icrun_mt icrun_st dfdump dfload dfconvert wlkdump dsnsetup zvdbadmin zvrc zvodbcinst
  pagegen_run fwwin)

file(RELATIVE_PATH _zv_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${ZV_INSTALL_LIB})

foreach(target IN LISTS ZV_INSTALL_LIBRARIES)
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${target} LIBRARY DESTINATION ${ZV_INSTALL_LIB} COMPONENT runtime)
  endif()
endforeach()
foreach(target IN LISTS ZV_INSTALL_PROGRAMS)
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${_zv_bin_to_lib}")
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  endif()
endforeach()

# The tour's build (demo/CMakeLists.txt) is the folder the README installs: it holds everything installed.
if(TARGET zv_demo)
  foreach(target IN LISTS ZV_INSTALL_LIBRARIES ZV_INSTALL_PROGRAMS)
    if(TARGET ${target})
      add_dependencies(zv_demo ${target})
    endif()
  endforeach()
endif()

if(TARGET pagegen)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/pagegen/templates/
          DESTINATION ${ZV_INSTALL_PRIVATE}/share/zv/templates COMPONENT runtime)
endif()
foreach(dir platform/langrt/include/langrt wirelog/include/wirelog)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${dir})
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zolvm COMPONENT runtime)
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

# The template is written at install time, so that it names the prefix the tree is installed under
# (`cmake --install --prefix P` or the package's /usr), not the one configured.
install(CODE "
  set(ZV_DRIVER_DIR \"\${CMAKE_INSTALL_PREFIX}/${ZV_INSTALL_LIB}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/cmake/odbcinst.ini.in\"
                 \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zolvm/odbcinst.ini\" @ONLY)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zolvm/odbcinst.ini\")
  " COMPONENT runtime)

# The Debian package: `cpack -G DEB` in the build folder (a build without sanitizers is the one to ship).
set(CPACK_PACKAGE_NAME zolvm-suite)
set(CPACK_PACKAGE_VENDOR "zolvm suite")
set(CPACK_PACKAGE_CONTACT "zolvm suite maintainers <zolvm@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "COBOL run-time, data-file tools and eight ODBC drivers on an embedded server")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Staged with DESTDIR, so that the install step sees the package's own prefix (/usr) and writes it into the
# drivers' template.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "odbcinst, libodbcinst2, libsqlite3-0, libssl3, libgmp10, libduktape207")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(ZV_PACKAGE_BIN /usr/${CMAKE_INSTALL_BINDIR})
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/postinst.in ${CMAKE_BINARY_DIR}/debian/postinst @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/prerm.in ${CMAKE_BINARY_DIR}/debian/prerm @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/postinst ${CMAKE_BINARY_DIR}/debian/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENTS_ALL runtime)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
include(CPack)

# The tests of what a user installs: README's install line and the sanitizer build's refusal; every block of
# docs/using-a-driver.md run from an installed tree (it needs everything installed built, as after a whole build).
if(ZV_SANITIZE)
  add_test(NAME install.refusal COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/tests/install_refusal_test.sh
                                        ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(install.refusal PROPERTIES LABELS install TIMEOUT 120)
endif()
if(EXISTS /usr/bin/python3 AND TARGET drvhazel AND TARGET zvdbadmin)
  add_test(NAME docs.using_a_driver COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/tests/using_a_driver_test.sh
                                            ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${ZV_SANITIZER_PRELOAD})
  set_tests_properties(docs.using_a_driver PROPERTIES LABELS "install;odbc" TIMEOUT 600)
endif()
