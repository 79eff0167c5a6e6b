#pragma once
// Messages a statement keeps back from the call that received them: a server's PRINT and RAISERROR messages
// that arrive after a result's last row reach the driver while SQLFetch answers SQL_NO_DATA, where no
// application reads them; they are handed on with the call that reaches the next result (SQLMoreResults).
#include <odbcfw/kaerror.h>

#include <cstddef>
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
