// RecordedChange: the part of a book's `Change` that books of JSON records share: the state the
// change writes, what the records it applied wrote over (`Replaced`) and the records, logged as
// one JSON array. A book's Change derives from it and adds its writes, each of which applies
// its record to `state_`, notes in `replaced_` what it wrote over and appends the record to
// `records_`; `rollback` hands what was replaced to `Book::undo(State&, const Replaced&)`. Owned
// by the one transaction it belongs to; not shared between threads.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "services/engine/logged_state.hpp"

namespace quoravin::services::engine {

template <class Book, class State, class Replaced>
class RecordedChange : public PlainChange {
  public:
    explicit RecordedChange(State& state) : state_(state) {}

    const State& state() const { return state_; }
    bool empty() const { return records_.empty(); }
    void rollback() { Book::undo(state_, take()); }
    Replaced take() {
        records_.clear();
        return std::exchange(replaced_, {});
    }
    const Replaced& replaced() const { return replaced_; }
    std::string record_text() const { return nlohmann::json(records_).dump(); }

  protected:
    State& state_;
    Replaced replaced_;
    std::vector<nlohmann::json> records_;
};

}  // namespace quoravin::services::engine
