# ftok_add_library(NAME SOURCES...): one of the project's libraries, from the
# calling folder's include/ (public) and src/ (private).
#
# NAME is static or shared as BUILD_SHARED_LIBS says, with the alias
# ftok::NAME and a versioned SONAME. Only what <ftok/Export.h> marks is
# exported; the code is position-independent either way, so the static
# library also links into shared objects such as the Python module.
# NAME_internals is what the tests and fuzz targets link, since they look
# inside: NAME itself in a static build, a static copy in a shared one.
# ${NAME}_TARGETS lists the targets made, for the caller's own settings.
function(ftok_add_library name)
  set(targets ${name})
  if(BUILD_SHARED_LIBS)
    list(APPEND targets ${name}_internals)
  endif()
  foreach(target IN LISTS targets)
    if(target STREQUAL name)
      add_library(${target} ${ARGN})
    else()
      add_library(${target} STATIC ${ARGN})
    endif()
    target_compile_features(${target} PUBLIC cxx_std_20)
    target_include_directories(${target}
      PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
             $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
      PRIVATE src)
    set_target_properties(${target} PROPERTIES
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON
      POSITION_INDEPENDENT_CODE ON)
    get_target_property(built_as ${target} TYPE)
    if(built_as STREQUAL "STATIC_LIBRARY")
      target_compile_definitions(${target} PUBLIC FTOK_STATIC)
    endif()
  endforeach()
  add_library(ftok::${name} ALIAS ${name})
  if(NOT BUILD_SHARED_LIBS)
    add_library(${name}_internals ALIAS ${name})
  endif()
  set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  set(${name}_TARGETS ${targets} PARENT_SCOPE)
endfunction()
