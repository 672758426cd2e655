# The COM server under Wine, as Explorer would use it: registered with
# regsvr32, objects made with CoCreateInstance by class id.
quillora_add_test(test_shellext_com test_shellext_com.cpp)
target_link_libraries(test_shellext_com PRIVATE quillora_shellext_core ole32 oleaut32 uuid shlwapi shell32 user32
  gdi32 advapi32)
# A stand-in for the editor program: writes its command line where the test says.
add_executable(test_shellext_fake_app test_shellext_fake_app.cpp)
target_link_options(test_shellext_fake_app PRIVATE -municode)
add_dependencies(test_shellext_com quillora_shellext test_shellext_fake_app)
target_compile_definitions(test_shellext_com PRIVATE
  QUILLORA_SHELLEXT_DLL="$<TARGET_FILE:quillora_shellext>"
  QUILLORA_FAKE_APP="$<TARGET_FILE:test_shellext_fake_app>")
# Without an X display: the objects' hidden windows would otherwise start
# Wine's desktop process from this program, and that process, living on,
# held the test's output pipe open until ctest's time limit.
set_tests_properties(test_shellext_com PROPERTIES ENVIRONMENT_MODIFICATION "DISPLAY=unset:")
