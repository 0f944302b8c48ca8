// Enlists the listings of session_state.h.
#include "qv/core/session_state.h"
