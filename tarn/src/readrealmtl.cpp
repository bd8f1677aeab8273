// readrealmtl.cpp: the real-file reading of MTL libraries.
#include "internal.h"
