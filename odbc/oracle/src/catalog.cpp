// The Oracle driver's catalog functions: dictionary queries run through the driver's own statement.
#include "catalog.h"

#include "or8.h"
