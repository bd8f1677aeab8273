// transform.cpp: extents, unit-cube fitting, scaling, translation and winding.
#include "tarn/tarn.h"
