// A client's time-out for the statements of a session. Its cancel is Session::interrupt().
#pragma once

#include <dbserver/dbserver.h>

namespace dbserver {

// The longest each statement of the session may run from now on, in seconds (0: no time-out of the client's):
// each execute or fetch that runs longer stops and fails with the dialect's time-out error, the session still
// usable. The server's statement time limit (the setting "statement_time_limit") holds besides.
DBSERVER_EXPORT void setStatementTimeout(Session& session, int seconds);

}  // namespace dbserver
