quillora_add_test(test_id3 test_id3v1.cpp test_id3v2_codec.cpp test_id3v2_file.cpp test_id3v2_mapping.cpp)
