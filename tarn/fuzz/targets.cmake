# The fuzz targets: fuzz_<name>.cpp, seeds in corpus/<name>/, past findings in
# regressions/<name>/.
set(TARN_FUZZ_TARGETS obj mtl ppm process)
# The model checkers they share with the tests.
set(TARN_TEST_SUPPORT ${PROJECT_SOURCE_DIR}/tests/support)
