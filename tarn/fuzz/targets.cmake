# The fuzz targets: fuzz_<name>.cpp, seeds in corpus/<name>/, past findings in
# regressions/<name>/.
set(TARN_FUZZ_TARGETS obj mtl ppm process real)
