// Enlists the listings of editability.h.
#include "qv/core/editability.h"
