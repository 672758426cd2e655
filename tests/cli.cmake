# The quillora command-line tool: what it prints (GoogleTest) and the
# program end to end (a Python script that runs the built binary, through
# the Wine wrapper on the Windows builds).
quillora_add_test(test_cli_format cli/test_cli_format.cpp)
target_link_libraries(test_cli_format PRIVATE quillora_cli_core)

add_test(NAME test_cli_end_to_end
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/cli/test_cli.py
          $<TARGET_FILE:quillora> ${CMAKE_CROSSCOMPILING_EMULATOR})
set_tests_properties(test_cli_end_to_end PROPERTIES TIMEOUT 600)
