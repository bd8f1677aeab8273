// normals.cpp: facet and vertex normals.
#include "tarn/tarn.h"
