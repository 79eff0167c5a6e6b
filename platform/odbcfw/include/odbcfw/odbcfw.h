// The ODBC driver framework: everything a driver includes.
#pragma once

#include <odbcfw/convert.h>
#include <odbcfw/escapes.h>
#include <odbcfw/handles.h>
#include <odbcfw/kabase.h>
#include <odbcfw/kaerror.h>
#include <odbcfw/kastring.h>
#include <odbcfw/setup.h>
