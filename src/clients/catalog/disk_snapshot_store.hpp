// DiskSnapshotStore: a SnapshotStore over one catalog file, replaced atomically through a synced
// temporary file and sealed when given a SecretProtector. Owned by the service that uses it;
// safe to share between threads (load and save hold the store's own mutex for their whole run).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "clients/catalog/snapshot_store.hpp"

namespace quoravin::clients::catalog {

namespace protection {
class SecretProtector;
}

class DiskSnapshotStore final : public SnapshotStore {
public:
    // Prepares the file's directory (created, mode 0700) and refuses symbolic links on the path;
    // reads nothing. `name_space` is written into the file, checked on load and authenticated by
    // the seal. Without a protector the state is kept in plain. Throws AwsError; a load refuses
    // what a file holds with "<message>: <file name>" ("Catalog is corrupt: iam.json").
    DiskSnapshotStore(std::filesystem::path path, std::string name_space,
                      std::shared_ptr<const protection::SecretProtector> protector);

    bool encrypted() const override;
    std::optional<nlohmann::json> load() override;
    std::optional<nlohmann::json> load_noting_repeats(std::vector<std::string>& repeated) override;
    void save(const nlohmann::json& state) override;
    // Writes and seals the text as it comes: the file holds what `save` writes for its value.
    std::uint64_t save_text(const StateText& text) override;
    // Each piece is a file of its own beside the document ("<stem>.piece.<name>.json"), written
    // as the document is and sealed under "<namespace>/piece/<name>".
    bool keeps_pieces() const override { return true; }
    std::uint64_t save_piece(const std::string& name, const StateText& text) override;
    nlohmann::json load_piece(const std::string& name) override;
    std::vector<std::string> piece_names() override;
    void remove_piece(const std::string& name) override;

    const std::filesystem::path& path() const { return path_; }

private:
    // Both loads: `repeated` null for `load`.
    std::optional<nlohmann::json> read(std::vector<std::string>* repeated);
    // A document's file (the state's or a piece's), sealed under `name_space`.
    std::optional<nlohmann::json> read_file(const std::filesystem::path& path,
                                            const std::string& name_space,
                                            std::vector<std::string>* repeated);
    std::uint64_t write_file(const std::filesystem::path& path, const std::string& name_space,
                             const StateText& text);
    std::filesystem::path piece_path(const std::string& name) const;
    std::string piece_prefix() const;

    std::filesystem::path path_;
    std::string namespace_;
    std::shared_ptr<const protection::SecretProtector> protector_;
    // Guards no data: it keeps the file work of one store from interleaving.
    std::mutex lock_;
};

// Removes the temporary files of saves in `directory` that a killed process left unfinished
// (their documents are as they were before). Call only before any store saves there.
void remove_unfinished_saves(const std::filesystem::path& directory);

}  // namespace quoravin::clients::catalog
