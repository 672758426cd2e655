# The shell extension: the handlers' logic and the registration plan
# (natively and, through the emulator, against the real registry on the
# Windows builds), and on Windows the COM server itself under Wine.
quillora_add_test(test_shellext_logic
  test_shellext_properties.cpp test_shellext_thumbnail.cpp test_shellext_menu.cpp test_shellext_registry.cpp
  support/FailingAllocations.cpp)
target_link_libraries(test_shellext_logic PRIVATE quillora_shellext_core)

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/shellext/com.cmake)
endif()
