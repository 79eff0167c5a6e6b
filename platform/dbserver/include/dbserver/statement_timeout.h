// A client's time-out for the statements of a session, and the end of its cancel. The cancel is
// Session::interrupt().
#pragma once

#include <dbserver/dbserver.h>

namespace dbserver {

// The longest each statement of the session may run from now on, in seconds (0: no time-out of the client's):
// each execute or fetch that runs longer stops and fails with the dialect's time-out error, the session still
// usable. The server's statement time limit (the setting "statement_time_limit") holds besides.
DBSERVER_EXPORT void setStatementTimeout(Session& session, int seconds);

// The client's call is over: a cancel that came during it stops nothing after. A session whose client resets
// holds its cancels from then on: a cancel stays until the next reset, so one that lands after a call began but
// before its statement started still stops that statement. A client that resets must send a cancel only while
// a call of its runs and reset after every call that a cancel reached. Without a reset each statement forgets a
// cancel that came before it started.
DBSERVER_EXPORT void resetCancel(Session& session);

}  // namespace dbserver
