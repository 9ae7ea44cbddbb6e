#include "MOXGeomFeNode.h"
