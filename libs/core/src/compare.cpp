// Enlists the listings of compare.h.
#include "qv/core/compare.h"
