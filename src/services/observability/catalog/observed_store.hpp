// ObservedStore: a catalog store that reports what each save changed. It keeps a digest of the
// document and one per resource of the document last loaded or saved, and after a save that
// changed the document queues one "Catalog Configuration Changed" notification per region on
// the observability hub, naming the resources added, changed or removed. Owned by the service
// that uses the catalog; safe to call from any thread (saves through one store are serialised).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clients/catalog/snapshot_store.hpp"
#include "services/observability/catalog/resource_digests.hpp"

namespace quoravin::services::observability {
class Observability;
}

namespace quoravin::services::observability::catalog {

// At most this many resources are named per notification; the rest are counted.
inline constexpr std::size_t max_notified_resources = 32;

class ObservedStore final : public clients::catalog::SnapshotStore {
  public:
    ObservedStore(std::shared_ptr<clients::catalog::SnapshotStore> inner, std::string name);

    // The hub that hears of changes when the saving thread has none of its own; held weakly.
    ObservedStore& with_observability(std::weak_ptr<const Observability> hub);

    bool encrypted() const override;
    // The inner store's document; a document found becomes the base of the next comparison.
    std::optional<nlohmann::json> load() override;
    std::optional<nlohmann::json> load_noting_repeats(std::vector<std::string>& repeated) override;
    // Saves through the inner store, then reports the change. The inner store's error is thrown
    // unchanged and reports nothing.
    void save(const nlohmann::json& state) override;
    // Pieces are the inner store's, unreported.
    bool keeps_pieces() const override { return inner_->keeps_pieces(); }
    std::uint64_t save_piece(const std::string& name, const StateText& text) override {
        return inner_->save_piece(name, text);
    }
    nlohmann::json load_piece(const std::string& name) override {
        return inner_->load_piece(name);
    }
    std::vector<std::string> piece_names() override { return inner_->piece_names(); }
    void remove_piece(const std::string& name) override { inner_->remove_piece(name); }

    const std::string& name() const { return name_; }

  private:
    // Makes a loaded document the base of the next comparison.
    std::optional<nlohmann::json> remember(std::optional<nlohmann::json> document);
    void report(const std::vector<std::string>& changed) const;

    const std::shared_ptr<clients::catalog::SnapshotStore> inner_;
    const std::string name_;
    std::weak_ptr<const Observability> hub_;

    std::mutex state_mutex_;
    ResourceDigests resources_;
    std::optional<Digest> document_;
};

// What the catalog registry applies to the store of each observed catalog: wraps it in an
// ObservedStore of that catalog, reporting to `hub`.
using StoreObserver = std::function<std::unique_ptr<clients::catalog::SnapshotStore>(
    std::unique_ptr<clients::catalog::SnapshotStore> store, const std::string& name)>;
StoreObserver store_observer(std::weak_ptr<const Observability> hub);

}  // namespace quoravin::services::observability::catalog
