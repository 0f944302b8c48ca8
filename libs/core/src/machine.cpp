// Enlists the listings of machine.h.
#include "qv/core/machine.h"
