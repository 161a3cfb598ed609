# cmake -P script: installs BUILD_DIR into PREFIX and imports the package
# from PREFIX/SITE_DIR alone, the way the two lines of docs/python.md use it.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
set(ENV{PYTHONPATH} ${PREFIX}/${SITE_DIR})
execute_process(
  COMMAND ${PYTHON} -c [[
import sys
import formula_tokenizer as ft
assert ft.__file__.startswith(sys.argv[1]), ft.__file__
print(ft.tokenize('=SUM(A1:B2, -3)'))
]] ${PREFIX}
  COMMAND_ERROR_IS_FATAL ANY)
foreach(file py.typed __init__.pyi)
  if(NOT EXISTS ${PREFIX}/${SITE_DIR}/formula_tokenizer/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# formula-scan's launcher finds its package in the install, from anywhere.
execute_process(COMMAND ${PREFIX}/bin/formula-scan --help OUTPUT_VARIABLE help COMMAND_ERROR_IS_FATAL ANY)
if(NOT help MATCHES "--batch-files")
  message(FATAL_ERROR "formula-scan --help from the install: ${help}")
endif()
