// Enlists the listings of copy_report.h.
#include "qv/core/copy_report.h"
