// Enlists the listings of foreign_driver.h.
#include "qv/core/foreign_driver.h"
