# `cmake --install`: the programs in bin/, the example plug-ins in lib/telmira/plugins/ and their
# sources with the docs, the plug-in header in include/telmira/, the docs and man pages in share/,
# the system-wide INI file in etc/telmira/ (/etc/telmira/ for the prefix /usr). The folder
# share/telmira/ marks an installed program, which keeps its INI file and log per user
# (platform/program_files.h).
include(GNUInstallDirs)

foreach(program telmira gantrel modemsim pdutool smscntr)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

foreach(plugin json_log passport_translit signal_quality)
  if(TARGET ${plugin})
    # A private folder of the package, the same under every prefix (Debian: /usr/lib/telmira/).
    install(TARGETS ${plugin} LIBRARY DESTINATION lib/telmira/plugins)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/plugins/examples/${plugin}
            DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples FILES_MATCHING PATTERN "*.c")
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/plugins/sdk/telmira_plugin.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/telmira)

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}
        FILES_MATCHING PATTERN "*.md")
foreach(page telmira.1 modemsim.1 pdutool.1 smscntr.1 gantrel.8)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  install(FILES ${PROJECT_SOURCE_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/packaging/share-README DESTINATION ${CMAKE_INSTALL_DATADIR}/telmira
        RENAME README)
# GNUInstallDirs keeps etc/ under any prefix but /usr, whose configuration lives in /etc.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(telmira_sysconf ${CMAKE_INSTALL_FULL_SYSCONFDIR})
else()
  set(telmira_sysconf ${CMAKE_INSTALL_SYSCONFDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/telmira.INI DESTINATION ${telmira_sysconf}/telmira)

# The queue's command-line client.
if(TARGET telmiractl)
  install(TARGETS telmiractl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/man/telmiractl.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
