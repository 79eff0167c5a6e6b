// Escape clauses in Oracle's words: the framework's expansion until the driver's own rules are written here.
#include "catalog.h"

#include "or8.h"

KaStatus or8ExpandEscape(Or8Connection& conn, KaReplaceString& out, std::size_t& pos, EscapeType type,
                         EscapeFunctionType fn) {
    return conn.BaseConnection::expandNativeEscape(out, pos, type, fn);
}
