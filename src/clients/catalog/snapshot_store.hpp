// SnapshotStore: where a persisted service keeps its whole state as one JSON document, loaded
// whole and replaced whole. Handed out by the catalog registry and owned by the one service that
// uses it; implementations are safe to call from any thread (each serialises its own work).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quoravin::clients::catalog {

class SnapshotStore {
public:
    SnapshotStore() = default;
    SnapshotStore(const SnapshotStore&) = delete;
    SnapshotStore& operator=(const SnapshotStore&) = delete;
    virtual ~SnapshotStore() = default;

    // True when the state is sealed at rest; services that keep secrets refuse a store that
    // answers false.
    virtual bool encrypted() const = 0;

    // The stored state; none when nothing was saved yet (a saved JSON null loads as null).
    // Throws AwsError.
    virtual std::optional<nlohmann::json> load() = 0;

    // As `load`, also naming in `repeated` (as JSON Pointers into the state) every member whose
    // name occurs again in its object, for a service whose records refuse them: `load` keeps the
    // last of them. A store that cannot hold repeated members names none.
    virtual std::optional<nlohmann::json> load_noting_repeats(std::vector<std::string>& repeated) {
        (void)repeated;
        return load();
    }

    // Replaces the stored document with one holding `state`. On a throw (AwsError) the previous
    // document stays in force, so callers install their new state only after this returns.
    virtual void save(const nlohmann::json& state) = 0;

    // Hands the compact JSON text of a state on, piece by piece.
    using TextSink = std::function<void(std::string_view piece)>;
    // Writes the compact JSON text of the state to save through the sink it is given.
    using StateText = std::function<void(const TextSink& sink)>;
    // As `save` for the state whose compact JSON text `text` writes (exactly what `save` of
    // that value would store), for a state too large to hold as a value, its text and its seal
    // at once. Answers the bytes of the text. The default gathers the text and saves its value;
    // a store on disk writes and seals it as it comes.
    virtual std::uint64_t save_text(const StateText& text);

    // Pieces: documents kept beside the state under names of their own (letters and digits),
    // which the state may refer to, so that a large state is written as the pieces that changed
    // and a small document naming them. A piece is written once under its name, sealed as the
    // state is, and stays until removed. A store that keeps no pieces answers false here and
    // refuses the calls below (AwsError).
    virtual bool keeps_pieces() const { return false; }
    // Writes the piece from its compact JSON text (durable once this returns; a piece of that
    // name is replaced); answers the bytes of the text.
    virtual std::uint64_t save_piece(const std::string& name, const StateText& text);
    // The piece's value. Throws AwsError, among them "Catalog piece is missing: <name>".
    virtual nlohmann::json load_piece(const std::string& name);
    // The names of the pieces kept, in no order.
    virtual std::vector<std::string> piece_names();
    // Removes the piece; nothing when there is none.
    virtual void remove_piece(const std::string& name);
};

}  // namespace quoravin::clients::catalog
