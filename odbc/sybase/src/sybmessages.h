#pragma once
// Messages a statement keeps back from the call that received them: a server's PRINT and RAISERROR messages
// that arrive after a result's last row reach the driver while SQLFetch answers SQL_NO_DATA, where no
// application reads them; they are handed on with the call that reaches the next result (SQLMoreResults).
#include <odbcfw/kaerror.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

// A message a Transact-SQL procedure sent itself: PRINT (0) or RAISERROR with a user number (17000 and up).
inline bool sybIsProcedureMessage(SQLINTEGER native) { return native == 0 || native >= 17000; }

class SybHeldMessages {
public:
    // Moves the messages from position `from` on off the thread's current list, in order.
    void holdFrom(std::size_t from);
    // Puts the held messages back at the end of the thread's current list; the held list is emptied.
    void post();
    void clear() { held_.clear(); }
    bool empty() const { return held_.empty(); }
    std::vector<std::unique_ptr<BaseError>>& messages() { return held_; }

private:
    std::vector<std::unique_ptr<BaseError>> held_;
};

// The count of messages on the thread's current list (0 when there is none).
std::size_t sybPostedCount();

// Logs on with the packet size asked for or, when the server refuses it as larger than it allows (4024), with the
// largest multiple of 512 bytes below it that the server takes (found by halving the range). `logon(bytes)`
// makes one attempt and answers whether it connected; `logoff()` drops a trial connection. When a smaller size
// is used the refusals are taken off the thread's list. Answers the bytes of the connection made, or 0 when no
// attempt connected (the diagnostics kept).
int sybLogonWithLargestPacket(int asked, const std::function<bool(int bytes)>& logon,
                              const std::function<void()>& logoff);
