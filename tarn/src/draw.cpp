// draw.cpp: drawing models with OpenGL and compiling display lists.
#include "tarn/tarn.h"
