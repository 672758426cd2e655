quillora_add_test(test_id3 test_id3v1.cpp)
