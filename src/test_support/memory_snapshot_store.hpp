// MemorySnapshotStore: the test double of SnapshotStore. It keeps the saved document in memory
// as its compact JSON text (so a load returns a fresh value, as from disk), counts saves and can
// be told to fail; its pieces are kept the same way. Owned by one test; safe to share between threads.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "clients/catalog/snapshot_store.hpp"
#include "models/error.hpp"

namespace quoravin::clients::catalog {

class MemorySnapshotStore final : public SnapshotStore {
public:
    explicit MemorySnapshotStore(bool encrypted = true,
                                 std::optional<nlohmann::json> initial = std::nullopt);

    bool encrypted() const override { return encrypted_; }
    std::optional<nlohmann::json> load() override;
    void save(const nlohmann::json& state) override;
    bool keeps_pieces() const override { return true; }
    std::uint64_t save_piece(const std::string& name, const StateText& text) override;
    nlohmann::json load_piece(const std::string& name) override;
    std::vector<std::string> piece_names() override;
    void remove_piece(const std::string& name) override;

    // The next save (respectively load) throws `error` and changes nothing; later calls succeed.
    void fail_next_save(AwsError error);
    void fail_next_load(AwsError error);
    // The next piece save throws `error` and writes nothing.
    void fail_next_piece_save(AwsError error);

    // The compact text of the last saved document; none before the first save.
    std::optional<std::string> document() const;
    std::size_t saves() const;
    // The compact text of each piece kept, by name.
    std::map<std::string, std::string> pieces() const;

private:
    const bool encrypted_;
    mutable std::mutex mutex_;
    std::optional<std::string> document_;
    std::size_t saves_ = 0;
    std::optional<AwsError> save_failure_;
    std::optional<AwsError> load_failure_;
    std::optional<AwsError> piece_failure_;
    std::map<std::string, std::string> pieces_;
};

}  // namespace quoravin::clients::catalog
