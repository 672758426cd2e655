# Cover image helpers of the front and the image codecs behind them.
quillora_add_test(test_coverart test_coverart.cpp)
