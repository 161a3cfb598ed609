# Installation of the project's libraries as one package: CMake users write
# find_package(FormulaTokenizer) and link ftok::<library>; everyone else uses
# pkg-config. Each library calls ftok_install_library() from its folder; the
# root calls ftok_install_package() once, after the last library.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(FTOK_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/FormulaTokenizer)

# ftok_install_library(TARGET PKGCONFIG NAME DESCRIPTION TEXT
#                      [REQUIRES MODULE...] [PRIVATE_DEPS PREFIX=MODULE...])
# Installs TARGET, the headers of the calling folder's include/ftok/ and
# NAME.pc. REQUIRES are the pkg-config modules of this project it builds on;
# PRIVATE_DEPS are the pkg_check_modules() imported targets it links
# privately (prefix and module), which a static build's users need as well.
#
# A static library's users link its dependencies themselves, so its NAME.pc
# lists them in Libs, as the plain -l flags that `pkg-config --libs MODULE`
# gave here: they link the shared system libraries, which is all a machine
# with the dependencies' -dev packages has. Listing the modules in
# Requires.private instead would send `pkg-config --static` on into the
# dependencies' own private libraries (libzip's bzip2 and OpenSSL), whose
# -dev packages nothing installs. A shared library brings its dependencies
# itself and lists none.
function(ftok_install_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PKGCONFIG;DESCRIPTION" "REQUIRES;PRIVATE_DEPS")
  install(TARGETS ${target} EXPORT FormulaTokenizerTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY include/ftok DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

  get_target_property(output ${target} OUTPUT_NAME)
  if(NOT output)
    set(output ${target})
  endif()
  set(cflags "-I\${includedir}")
  set(libs "-L\${libdir} -l${output}")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    set(cflags "${cflags} -DFTOK_STATIC")
    set_property(GLOBAL APPEND PROPERTY FTOK_PRIVATE_DEPS ${arg_PRIVATE_DEPS})
    foreach(dep IN LISTS arg_PRIVATE_DEPS)
      string(REGEX MATCH "^[^=]*" prefix "${dep}")
      if(NOT ${prefix}_FOUND)
        message(FATAL_ERROR "${target}: PRIVATE_DEPS ${dep} needs pkg_check_modules(${prefix} ...) first")
      endif()
      foreach(flag IN LISTS ${prefix}_LDFLAGS)
        # The compiler's own library folders need no -L.
        string(REGEX REPLACE "^-L" "" dir "${flag}")
        if(NOT flag MATCHES "^-L" OR NOT dir IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
          string(APPEND libs " ${flag}")
        endif()
      endforeach()
    endforeach()
  endif()
  # Relocatable: the prefix is found from the file's own place, so the file
  # stays right whatever prefix cmake --install is given.
  file(RELATIVE_PATH to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" to_prefix "${to_prefix}")
  list(JOIN arg_REQUIRES " " requires)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${arg_PKGCONFIG}.pc CONTENT
"prefix=\${pcfiledir}/${to_prefix}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}

Name: ${arg_PKGCONFIG}
Description: ${arg_DESCRIPTION}
Version: ${PROJECT_VERSION}
Requires: ${requires}
Cflags: ${cflags}
Libs: ${libs}
")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${arg_PKGCONFIG}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

function(ftok_install_package)
  get_property(FTOK_PRIVATE_DEPS GLOBAL PROPERTY FTOK_PRIVATE_DEPS)
  install(EXPORT FormulaTokenizerTargets NAMESPACE ftok:: DESTINATION ${FTOK_PACKAGE_DIR})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/FormulaTokenizerConfig.cmake.in
    ${PROJECT_BINARY_DIR}/FormulaTokenizerConfig.cmake
    INSTALL_DESTINATION ${FTOK_PACKAGE_DIR})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/FormulaTokenizerConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/FormulaTokenizerConfig.cmake
                ${PROJECT_BINARY_DIR}/FormulaTokenizerConfigVersion.cmake
    DESTINATION ${FTOK_PACKAGE_DIR})
endfunction()
