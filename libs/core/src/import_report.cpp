// Enlists the listings of import_report.h.
#include "qv/core/import_report.h"
