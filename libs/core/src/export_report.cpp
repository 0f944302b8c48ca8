// Enlists the listings of export_report.h.
#include "qv/core/export_report.h"
