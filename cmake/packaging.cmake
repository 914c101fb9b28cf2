# What an installed Varnel carries besides the programs (their manual pages, the README, the
# copyright and the changelog), and the Debian package made of it all: `cpack` in a build
# tree writes varnel_<version>_<arch>.deb there (scripts/package). The package installs
# under /usr; `cmake --install` keeps CMAKE_INSTALL_PREFIX.

# Manual pages and the changelog compressed as Debian wants them: gzip -9, without the name
# and time stamp, so that the same text always gives the same file.
find_program(VARNEL_GZIP gzip REQUIRED)
set(varnel_compressed "")
function(varnel_compress source output)
  get_filename_component(plain ${output} NAME_WLE)
  get_filename_component(folder ${output} DIRECTORY)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${folder}/${plain}
    COMMAND ${VARNEL_GZIP} -9nf ${folder}/${plain}
    DEPENDS ${source}
    COMMENT "Compressing ${plain}"
    VERBATIM)
  set(varnel_compressed ${varnel_compressed} ${output} PARENT_SCOPE)
endfunction()

set(varnel_man_dir ${CMAKE_BINARY_DIR}/packaging/man)
foreach(program varnel-gui varnel-sim varnel-tap)
  if(TARGET ${program})
    varnel_compress(${CMAKE_SOURCE_DIR}/docs/man/${program}.1 ${varnel_man_dir}/${program}.1.gz)
    install(FILES ${varnel_man_dir}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
# A package whose version has no Debian revision is native: its changelog is changelog.gz.
set(varnel_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
varnel_compress(${CMAKE_SOURCE_DIR}/packaging/changelog ${varnel_changelog})
add_custom_target(varnel_packaging_files ALL DEPENDS ${varnel_compressed})

install(FILES README.md packaging/copyright ${varnel_changelog}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Lintian's findings that are not faults of this package, each with its reason.
file(STRINGS packaging/lintian-overrides varnel_overrides REGEX "^[^#]")
if(varnel_overrides)
  install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME varnel)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnel)
set(CPACK_PACKAGE_VENDOR Kestrix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(VARNEL_PACKAGE_MAINTAINER "Varnel maintainers <varnel@kestrix.com>"
    CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VARNEL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Level II market depth viewer for Interactive Brokers TWS")
# CPack keeps the lines as they are: wrapped here within Debian's 80 columns.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "Varnel shows the Level II market depth of one stock at a time in one small"
       "window: the book aggregated by price with each market maker's size, the top"
       "of book and the spread, a time-and-sales tape, a company line and a bar of"
       "order-flow statistics. It connects to Interactive Brokers TWS or IB Gateway"
       "over the TWS socket API and only reads market data."
       ""
       "The package also holds varnel-tap, which records a symbol's depth, trades and"
       "feed health as JSON lines without a window, and varnel-sim, a TWS-protocol"
       "market simulator on 127.0.0.1 for demonstrations and tests, which can also"
       "replay a recording.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # varnel_<version>_<architecture>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_INSTALL_DIRECTORY varnel)
include(CPack)
