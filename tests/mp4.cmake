quillora_add_test(test_mp4 test_mp4_file.cpp test_mp4_mapping.cpp)

# Interoperability of the MP4 support with ffmpeg, ffprobe and mutagen (see
# the script's own description); through the Wine wrapper on the Windows
# builds.
add_test(NAME test_mp4_interop
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/interop/test_mp4_interop.py
          $<TARGET_FILE:quillora> ${CMAKE_CROSSCOMPILING_EMULATOR})
set_tests_properties(test_mp4_interop PROPERTIES TIMEOUT 600)
