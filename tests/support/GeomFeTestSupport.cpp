#include "GeomFeTestSupport.h"
