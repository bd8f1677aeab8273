// writeobj.cpp: writing OBJ and MTL files.
#include "tarn/tarn.h"
