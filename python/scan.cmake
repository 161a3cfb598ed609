# formula-scan: the scan package ships inside formula_tokenizer; a launcher
# goes to build/bin (for the build tree) and to the install's bin folder.
set(scan_files __init__.py __main__.py charts.py cli.py client.py discover.py local.py output.py report.py stats.py task.py)
foreach(file IN LISTS scan_files)
  configure_file(formula_tokenizer/scan/${file} ${package_dir}/scan/${file} COPYONLY)
endforeach()
list(TRANSFORM scan_files PREPEND formula_tokenizer/scan/)
install(FILES ${scan_files} DESTINATION ${FTOK_PYTHON_INSTALL_DIR}/formula_tokenizer/scan COMPONENT python)

set(FTOK_SCAN_PACKAGE_PARENT ${FTOK_PYTHON_DIR})
configure_file(formula-scan.in ${PROJECT_BINARY_DIR}/bin/formula-scan @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Installed, the launcher finds the package relative to itself, so the prefix can move.
file(RELATIVE_PATH FTOK_SCAN_PACKAGE_PARENT /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${FTOK_PYTHON_INSTALL_DIR})
configure_file(formula-scan.in ${CMAKE_CURRENT_BINARY_DIR}/install/formula-scan @ONLY)
install(PROGRAMS ${CMAKE_CURRENT_BINARY_DIR}/install/formula-scan DESTINATION ${CMAKE_INSTALL_BINDIR})
if(NOT FTOK_PYTHON_ONLY)
  ftok_man_page(_core NAME formula-scan COMMAND ${PROJECT_BINARY_DIR}/bin/formula-scan)
endif()

# Scans of a fixture folder against formula-tokenize; each class starts worker
# processes of its own (SchedulerScanTest a Dask cluster), so they take a while
# on a busy machine. Not in the
# sanitized build: python, Dask and Chromium would all run with the sanitizer
# runtimes preloaded, and the module's own tests already run the reader there.
if(TARGET formula-tokenize AND NOT FTOK_SANITIZE)
  foreach(case DiscoveryTest LocalScanTest BatchScanTest WorkerDeathTest SchedulerScanTest PasswordScanTest
          CheckScanTest MacroScanTest StandardInputTest)
    add_test(NAME scan.${case}
      COMMAND ${Python_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/scan/test_scan.py -v ${case})
    set_tests_properties(scan.${case} PROPERTIES TIMEOUT 600 ENVIRONMENT
      "PYTHONPATH=${FTOK_PYTHON_DIR};FTOK_SCAN=${PROJECT_BINARY_DIR}/bin/formula-scan;FTOK_TOOL=$<TARGET_FILE:formula-tokenize>;FTOK_FIXTURES=${PROJECT_SOURCE_DIR}/tests/workbook/fixtures;FTOK_SHARED_WORKBOOKS=${PROJECT_SOURCE_DIR}/../shared/workbooks;FTOK_CHECK=$<TARGET_FILE:formula-check>;FTOK_CHECK_FIXTURES=${PROJECT_SOURCE_DIR}/tests/analysis/fixtures")
  endforeach()
  # A worker of another version is refused before the scan starts.
  add_test(NAME scan.ClusterVersionTest
    COMMAND ${Python_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/scan/test_cluster_version.py -v)
  set_tests_properties(scan.ClusterVersionTest PROPERTIES TIMEOUT 600 ENVIRONMENT
    "PYTHONPATH=${FTOK_PYTHON_DIR};FTOK_SCAN=${PROJECT_BINARY_DIR}/bin/formula-scan;FTOK_FIXTURES=${PROJECT_SOURCE_DIR}/tests/workbook/fixtures")
endif()
