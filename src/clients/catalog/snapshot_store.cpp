/*
 * Supplies the fallbacks for stores that implement just the basic operations: streamed text is
 * gathered, parsed and passed to `save`, and the calls for pieces are refused.
 */
#include "clients/catalog/snapshot_store.hpp"

#include "clients/catalog/envelope.hpp"
#include "models/error.hpp"
#include "models/json/reader.hpp"

namespace quoravin::clients::catalog {

std::uint64_t SnapshotStore::save_text(const StateText& text) {
    std::string gathered;
    // Runs outside the `try`, so an exception from the writer reaches the caller unchanged. A
    // parse failure becomes an AwsError before `save` is called, leaving the stored document
    // alone.
    text([&](std::string_view piece) { gathered += piece; });
    nlohmann::json state;
    try {
        models::json::ReadOptions options;
        options.max_depth = max_catalog_depth;
        state = models::json::parse(gathered, options);
    } catch (const std::exception&) {
        throw AwsError::internal("Cannot encode catalog");
    }
    save(state);
    return gathered.size();
}

namespace {

AwsError no_pieces() { return AwsError::internal("Catalog store keeps no pieces"); }

}  // namespace

std::uint64_t SnapshotStore::save_piece(const std::string&, const StateText&) {
    throw no_pieces();
}

nlohmann::json SnapshotStore::load_piece(const std::string&) { throw no_pieces(); }

std::vector<std::string> SnapshotStore::piece_names() { throw no_pieces(); }

void SnapshotStore::remove_piece(const std::string&) { throw no_pieces(); }

}  // namespace quoravin::clients::catalog
