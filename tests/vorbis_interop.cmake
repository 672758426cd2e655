# Interoperability of the FLAC, Ogg Vorbis, Opus and Speex support with other
# tools: files made by flac, oggenc, opusenc, speexenc and ffmpeg, tagged by
# metaflac and mutagen, loaded and saved by the built quillora (through the
# Wine wrapper on the Windows builds) and checked with mutagen, ffprobe,
# ffmpeg, flac -t and a page and checksum check of every Ogg page.
add_test(NAME vorbis_interop
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/interop/test_vorbis_interop.py
          $<TARGET_FILE:quillora> ${CMAKE_CROSSCOMPILING_EMULATOR})
set_tests_properties(vorbis_interop PROPERTIES TIMEOUT 900)
