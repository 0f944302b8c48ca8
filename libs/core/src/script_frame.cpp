// Enlists the listings of script_frame.h.
#include "qv/core/script_frame.h"
