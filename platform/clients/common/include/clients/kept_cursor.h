// A statement that a client stand-in prepares once and runs many times (a dynamic statement, a prepared query, a
// parsed cursor): the server's cursor is kept between its executes, so that a run binds new values and steps the
// engine's statement again instead of rewriting and compiling the text anew at every execute.
//
// The kept cursor is given up and the text prepared again when the text changed, when the server's generation of
// rights and schema moved since it was prepared (the dialect's rewrite may have read the tables it names, so a
// committed change of schema or rights is met by a fresh rewrite, exactly as a statement prepared now), or when
// the context the rewrite depends on (for instance the database in use) is not the one it was prepared in.
// A reused cursor keeps its last values: take() binds NULL to every parameter of it first, so that a parameter
// the caller leaves unbound reads NULL, as in a freshly prepared statement.
//
// The cursor belongs to the session it was prepared on: drop() it (or destroy the holder) before that session
// ends. Not thread-safe; a holder is used by its statement's thread, as its session is.
#pragma once

#include <dbserver/dbserver.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zv::clients {

class KeptCursor {
public:
    // The cursor for `text` on `session`, ready to bind and execute: the kept one, reset and its values NULL, or a
    // new one. `reused` (when given) tells which.
    dbserver::Cursor& take(dbserver::Session& session, std::string_view text, std::string_view context = {},
                           bool* reused = nullptr) {
        dbserver::Server& server = session.server();
        server.noteCommittedChanges();
        std::uint64_t generation = server.generation();
        if (cursor_ && session_ == &session && generation == generation_ && cursor_->text() == text &&
            context == context_) {
            cursor_->reset();
            dbserver::ServerError ignored;
            int count = cursor_->parameterCount();
            for (int k = 1; k <= count; ++k) cursor_->bind(k, dbserver::Value::ofNull(), ignored);
            if (reused) *reused = true;
            return *cursor_;
        }
        drop();
        generation_ = generation;  // read before the rewrite: never newer than what it read
        cursor_ = session.prepare(text);
        session_ = &session;
        context_.assign(context);
        if (reused) *reused = false;
        return *cursor_;
    }
    // The kept cursor, if any (nullptr before the first take or after a drop).
    dbserver::Cursor* get() const { return cursor_.get(); }
    // Gives the cursor up: the next take prepares anew.
    void drop() {
        cursor_.reset();
        session_ = nullptr;
    }

private:
    std::unique_ptr<dbserver::Cursor> cursor_;
    dbserver::Session* session_ = nullptr;
    std::uint64_t generation_ = 0;
    std::string context_;
};

}  // namespace zv::clients
