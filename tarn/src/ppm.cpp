// ppm.cpp: reading raw PPM images.
#include "tarn/tarn.h"
