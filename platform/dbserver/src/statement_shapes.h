// Statement shapes: a session's compiled statements kept by the shape of their text, so that a new text that
// differs from one seen before only in its literal values runs without being rewritten or compiled again.
//
// A client that writes its parameter values into the text sends the server a new text at every execution. A
// shape is such a text with its literals taken out (the way servers parameterize simple statements): the
// literals are bound to the engine statement compiled for the shape, each as the engine reads it written inline
// (an integer that fits in 64 bits, a non-empty text with its doubled quotes made single). Taken out are only
// literals whose place gives them no meaning of their own: those of a query's result list (they name its
// columns), of a BY list (ordinals), of a type's size, or where a name may stand stay in the shape, as do numbers
// that are not plain integers and empty texts. Only INSERT, UPDATE, DELETE and SELECT without parameters of their
// own have a shape.
//
// A shape is compiled the second time it is seen, from the dialect's rewrite of the text at hand: the rewrite
// must keep every literal of the text as it was, in order, and rewrite a probe (the text with other values of
// the same kinds) the same way; otherwise the shape is remembered as one that is not kept. The compiled statement
// obeys the rule of every compiled statement (compiled under the server's generation as it is: a REVOKE or a DDL
// since, and it is dropped), is kept only for the owners attached as they were and the dialect's session state
// as it was, and runs with its own verdict, made as for a new text. A kept statement is handed to one cursor at a
// time and comes back when that cursor ends.
//
// Owned by the session; its thread alone uses it.
#pragma once

#include <dbserver/dbserver.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dbserver::internal {

class CompiledStatement;

// A text read as a shape.
struct Shape {
    std::string key;                    // the text, its taken literals replaced by a mark of their kind
    std::vector<Value> values;          // the literals taken out, in order, as the engine reads them
    std::vector<std::string> literals;  // every literal of the text as written, taken or kept, in order
    std::vector<bool> taken;            // for each of `literals`: taken out
    std::string probe;                  // the text with other values of the same kinds in place of the taken
    std::vector<std::string> probes;    // the probe's literal for each taken one, in order
    // false: read only as far as running a kept statement needs (key, values, taken); literals and the probes,
    // which only compiling the shape reads, are left out
    bool complete = true;
};

// Whether a statement's first word makes it one that can have a shape (INSERT, UPDATE, DELETE, SELECT).
bool mayHaveShape(std::string_view text);
// Reads a text as a shape; false when it has none (see above, or no literal to take out, or an unclosed quote).
// A text of the shape read last on the thread is read against that shape's key without being split into tokens,
// to the same answer. Unless `complete`, such a text may be read only as far as running a kept statement needs.
bool shapeOf(std::string_view text, Shape& out, bool complete = true);

// The statement of a shape: the dialect's engine text with the taken literals as the parameters ?1..?n, or "" when
// the rewrite did not keep every literal as written (or the engine text has parameters of its own); with probe
// values substituted instead (probes), the text a rewrite of the probe must give.
std::string shapedEngineText(std::string_view engineText, const Shape& shape, bool probes = false);

class StatementShapes {
public:
    StatementShapes();
    ~StatementShapes();
    StatementShapes(const StatementShapes&) = delete;
    StatementShapes& operator=(const StatementShapes&) = delete;

    // The statement kept for a key, taken out (nullptr when none is kept or it is in use). Its key keeps its place
    // while it is out, so that giving it back stores nothing new.
    std::unique_ptr<CompiledStatement> take(const std::string& key);
    // Keeps a compiled statement under its key (when there is room: past kMaxKept keys one goes).
    void keep(const std::string& key, std::unique_ptr<CompiledStatement> c);
    // Notes a sighting of a key: true the second time it is seen (the shape is then worth compiling), false
    // before and after, and for a key marked as one that is not kept.
    bool secondSighting(const std::string& key);
    void refuse(const std::string& key);
    // Forgets a sighting (its statement was dropped): the shape is compiled again when seen twice more.
    void forget(const std::string& key) { seen_.erase(key); }
    // Drops every kept statement (the session's state that rewrites read may have changed); one in use then is
    // not kept when it comes back (its epoch has passed).
    void clear();
    std::uint64_t epoch() const { return epoch_; }
    std::size_t kept() const {
        return static_cast<std::size_t>(std::count_if(kept_.begin(), kept_.end(), [](const auto& k) { return k.second != nullptr; }));
    }

    static constexpr std::size_t kMaxKept = 64;
    static constexpr std::size_t kMaxSeen = 1024;

private:
    std::unordered_map<std::string, std::unique_ptr<CompiledStatement>> kept_;
    std::unordered_map<std::string, bool> seen_;  // key -> compiled or refused already
    std::uint64_t epoch_ = 0;                     // moves at each clear()
};

}  // namespace dbserver::internal
