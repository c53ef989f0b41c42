# How the stub compiles the decoder and the checksum. cmake/windows_stub.cmake
# builds them so inside the stub, and the speed benchmark
# (bench/CMakeLists.txt) builds them so once more, beside the host build, to
# report what the stub's copy does; one list keeps the two the same.
set(TAVO_STUB_DECODER_GLOBS unpack/*.cpp payload/image_crc*.cpp)
# Of them, the code the time goes into is built for speed: the decoding
# loop, the audio predictor and the checksum. The code tables, built once per
# block, and the input's refills, a few thousand bytes at a time, are built
# for size, as the rest of the stub is. The options come after the stub's
# size options on the command line, so the optimisation level here is the
# one that counts.
set(TAVO_STUB_SPEED_GLOBS unpack/decode_stream.cpp unpack/audio_predictor.cpp
  payload/image_crc*.cpp)
set(TAVO_STUB_COMMON_OPTIONS -Os -ffunction-sections -fno-exceptions -fno-rtti)
set(TAVO_STUB_SPEED_OPTIONS -O2)
