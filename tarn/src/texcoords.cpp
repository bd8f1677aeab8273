// texcoords.cpp: texture coordinate generation.
#include "tarn/tarn.h"
