# Interoperability of the MPEG audio support with other tools: a Python
# script makes files with lame and ffmpeg, tags them with mutagen, eyeD3 and
# id3v2, and checks the built quillora against mutagen and ffprobe (through
# the Wine wrapper on the Windows builds).
add_test(NAME mp3_interop
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/interop/test_mp3_interop.py
          $<TARGET_FILE:quillora> ${CMAKE_CROSSCOMPILING_EMULATOR})
set_tests_properties(mp3_interop PROPERTIES TIMEOUT 600)
