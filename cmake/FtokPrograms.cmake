# ftok_man_page(TARGET [NAME name] [COMMAND path]): the man page of a program,
# made from its --help whenever the program is built again, and installed in
# man1. COMMAND runs something else than the target's file (a wrapper script).
# Not in the sanitized build, whose programs are for the tests alone.
function(ftok_man_page target)
  if(FTOK_SANITIZE)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAME;COMMAND" "")
  set(name ${target})
  if(arg_NAME)
    set(name ${arg_NAME})
  endif()
  set(program $<TARGET_FILE:${target}>)
  if(arg_COMMAND)
    set(program ${arg_COMMAND})
  endif()
  set(page ${PROJECT_BINARY_DIR}/man/man1/${name}.1)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=${program} -DNAME=${name} -DVERSION=${PROJECT_VERSION} -DOUT=${page}
            -P ${PROJECT_SOURCE_DIR}/cmake/FtokManPage.cmake
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/FtokManPage.cmake
    COMMENT "Man page of ${name}"
    VERBATIM)
  add_custom_target(${name}-man ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
