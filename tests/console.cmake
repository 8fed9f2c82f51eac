# The console tool's decisions that need no device and no console: its command line,
# its exit codes, each handheld's verdict and the JSON it writes. They look up the
# console's own texts, so the program carries its resources instead of the window's.
r47_test(console_test unit ${CMAKE_CURRENT_LIST_DIR}/console_test.cpp RESOURCES r47console_res)
target_link_libraries(console_test PRIVATE r47_console)
