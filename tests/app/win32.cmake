enable_language(RC)
# The tag editor's windows under Wine (they need an X display: DISPLAY is
# passed on from the environment; scripts/test.sh starts Xvfb), and
# QuilloraApp.exe started as the context menu starts it. The pictures of
# every page are kept in <build>/artifacts.
quillora_add_test(test_app_windows test_app_windows.cpp test_app_windows.rc)
target_link_libraries(test_app_windows PRIVATE quillora_app_win32)
# About twenty windows of two hundred controls and three program starts
# under Wine: minutes on a busy machine.
quillora_test_properties(test_app_windows 600)
target_compile_options(test_app_windows PRIVATE $<$<COMPILE_LANGUAGE:RC>:-I${PROJECT_SOURCE_DIR}/app/win32>)
set_source_files_properties(test_app_windows.rc PROPERTIES OBJECT_DEPENDS
  "${PROJECT_SOURCE_DIR}/app/win32/QuilloraApp.manifest;${PROJECT_SOURCE_DIR}/app/win32/Quillora.ico")
add_dependencies(test_app_windows quillora_app)
target_compile_definitions(test_app_windows PRIVATE
  QUILLORA_APP_EXE="$<TARGET_FILE:quillora_app>"
  QUILLORA_APP_ARTIFACTS="${PROJECT_BINARY_DIR}/artifacts")
