// The escape translation shared by the Sybase and SQL Server drivers (their expandNativeEscape).
#pragma once

#include <odbcfw/odbcfw.h>

#include "sybrewrite.h"

#include <functional>
#include <string_view>
#include <vector>

// The driver's scalar-function translation: function number, name and arguments.
using SybScalarRewriter =
    std::function<SybRewrite(int function, std::string_view name, const std::vector<std::string>& args)>;

// Writes the server's form of the escape clause the framework is expanding; KA_FAIL with an error posted
// (51/6022 for an escape the server has no form of).
KaStatus sybExpandNativeEscape(BaseConnection& conn, KaReplaceString& out, std::size_t& pos, EscapeType type,
                               EscapeFunctionType fn, const SybScalarRewriter& scalar);
