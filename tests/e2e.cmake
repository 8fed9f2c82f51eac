# End-to-end scenarios: the real r47flash.exe in a process of its own, driven from
# outside like a user would, against the simulated handheld.
file(GLOB R47_E2E_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/e2e/*.cpp)
# The console tool's table is a program of its own: its cases run as tests of their
# own, each in a lane of its own.
list(REMOVE_ITEM R47_E2E_SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e/console_e2e.cpp)
if(R47_E2E_SOURCES AND TARGET r47_test_support)
  r47_test(e2e_test e2e ${R47_E2E_SOURCES})
  target_include_directories(e2e_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/e2e)
  # The scenarios start the program from build/bin and read readme.txt beside it.
  add_dependencies(e2e_test r47flash r47console)
  # Each run waits for the program's own pauses (10 s of version queries, 3 s per
  # start attempt): generous bounds that only catch a hang. Scenarios that run at
  # the same time never meet: scripts/wine-exec gives each test program a lane of
  # its own (a Wine session with its own registry, devices and display), and the
  # program's one-copy rule, the registry values the scenarios set and the window
  # in front are all per lane.
  set_tests_properties(${e2e_test_tests} PROPERTIES TIMEOUT 180)
  # A few whole runs each, one of them waiting out the flash monitor's thirty seconds.
  set_tests_properties(FaultMatrix.RepresentativeCells BadInputs.RepresentativeRows PROPERTIES TIMEOUT 400)
endif()

if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/e2e/console_e2e.cpp AND TARGET r47_test_support)
  # Each case starts with an empty log folder, as every scenario does.
  r47_test(console_e2e_test e2e ${CMAKE_CURRENT_LIST_DIR}/e2e/console_e2e.cpp
           ${CMAKE_CURRENT_LIST_DIR}/e2e/fresh_log_folder.cpp)
  target_include_directories(console_e2e_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/e2e)
  add_dependencies(console_e2e_test r47flash r47console)
endif()

# The demo driver that scripts/run uses when nobody sits at the screen.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/tools/r47demo.cpp AND TARGET r47_test_support)
  add_executable(r47demo ${CMAKE_CURRENT_LIST_DIR}/tools/r47demo.cpp)
  target_link_libraries(r47demo PRIVATE r47_test_support)
  if(TARGET sim_harness)
    target_link_libraries(r47demo PRIVATE sim_harness)
  endif()
  add_dependencies(r47demo r47flash)
endif()


# The 32-bit lane without a 32-bit test tree: in the 64-bit tree, the end-to-end
# scenarios run a second time against the 32-bit programs users get (R47_SHIPPED_PROGRAM
# and the r47flash.com beside it), label e2e32. Their bounds only catch a hang and are
# three times as long (the 32-bit programs may run under qemu-i386).
if(CMAKE_SIZEOF_VOID_P EQUAL 8 AND R47_SHIPPED_PROGRAM AND TARGET e2e_test)
  get_filename_component(r47_programs32 ${R47_SHIPPED_PROGRAM} DIRECTORY)
  # A path Windows programs under Wine read (drive Z: is the root).
  set(r47_programs32_env "R47_PROGRAM_DIR=Z:${r47_programs32}/")
  gtest_add_tests(TARGET e2e_test SOURCES ${R47_E2E_SOURCES} TEST_PREFIX "x86/" TEST_LIST e2e32_tests)
  foreach(t ${e2e32_tests})
    string(REPLACE "x86/" "" original "${t}")
    get_test_property("${original}" TIMEOUT limit)
    if(NOT limit)
      set(limit 180)
    endif()
    math(EXPR limit "${limit} * 3")
    set_tests_properties("${t}" PROPERTIES LABELS e2e32 TIMEOUT ${limit} ENVIRONMENT "${r47_programs32_env}")
  endforeach()
  if(TARGET console_e2e_test)
    gtest_discover_tests(console_e2e_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
      TEST_PREFIX "x86/" PROPERTIES LABELS e2e32 TIMEOUT 360 ENVIRONMENT "${r47_programs32_env}")
  endif()
  add_dependencies(e2e_test r47flash_shipped)
endif()
