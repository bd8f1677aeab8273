# The fuzz targets: fuzz_<name>.cpp, seeds in corpus/<name>/, past findings in
# regressions/<name>/. Each is linked with the tests' failing allocator and
# reader, which pass everything on until a target makes them fail.
set(TARN_FUZZ_TARGETS obj mtl ppm process passes real rewrite threads gltf)
