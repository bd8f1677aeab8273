// weld.cpp: vertex welding.
#include "tarn/tarn.h"
