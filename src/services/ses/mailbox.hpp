// The mailbox of captured messages: one directory ("mail" below the data directory) holding per
// message "<MessageId>.eml" (the MIME bytes) and "<MessageId>.json" (its catalog record with the
// MIME bytes as "MimeBase64", compact, keys in order), both 0600, written through temporary files
// and renamed into place. The bodies live here only: the catalog keeps the records alone. The
// mailbox has a bound of its own: once its files pass it, the oldest messages' files give way.
// The directory is opened once, without following links, after its ancestors were checked;
// every file operation is relative to that descriptor. Used under the SES lock only (one
// writer); every failure is "InternalFailure" (500) with the mailbox's message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "clients/unique_fd.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::services::ses {

class Mailbox {
  public:
    static constexpr std::uint64_t default_bound = std::uint64_t{1} << 30;

    // Opens the directory at the absolute `path`, creating it and its missing parents; the
    // leaf is set to 0700. Its files may take `bound` bytes. "SES mailbox symlinks are
    // forbidden" (the path or an ancestor is a link), "Cannot create SES mailbox", "Cannot
    // protect SES mailbox".
    static std::shared_ptr<Mailbox> open(const std::filesystem::path& path, ids::IdSourceHandle ids,
                                         std::uint64_t bound = default_bound);

    // Writes and syncs both files of one message, `record` (its catalog record) and `mime`, the
    // directory synced after; then the oldest other messages give way while the files pass the
    // bound. "Invalid mailbox record", "Invalid mailbox ID", "SES mailbox symlinks are
    // forbidden" (a final name is a link; left alone), "Cannot create MIME transaction",
    // "Cannot write captured MIME", "Cannot commit captured MIME" (these three remove the
    // message's files), "Cannot sync SES mailbox".
    void write(const nlohmann::json& record, std::string_view mime);
    // The same without the directory sync; `sync` does it once for a batch.
    void write_unsynced(const nlohmann::json& record, std::string_view mime);
    void sync();
    // Removes both files of a message; every failure ignored.
    void remove(std::string_view message_id) noexcept;
    // The start-up export: takes stock of the files there are, then writes what the records
    // call for: a record that still holds its "MimeBase64" (kept so by an earlier version) gets
    // both files where they are missing or differ; any other gets its ".json" where that is
    // missing and its ".eml" is there (a message whose body gave way stays without files). Syncs
    // the directory once and answers how many files were written. "Invalid captured MIME" for
    // a stored body that is not base64, and the errors of `write`.
    std::size_t refresh(const std::vector<std::shared_ptr<const nlohmann::json>>& records);

    const std::filesystem::path& path() const { return path_; }
    // The bytes of the messages' files as the mailbox counts them.
    std::uint64_t stored_bytes() const { return total_; }

  private:
    Mailbox(std::filesystem::path path, clients::UniqueFd directory, ids::IdSourceHandle ids,
            std::uint64_t bound);
    // Writes one file unless `only_if_different` and it already holds `bytes`; true when
    // written.
    bool put(const std::string& name, std::string_view bytes, bool only_if_different);
    // Counts `bytes` for the message `id`, as the newest; then the oldest others give way.
    void count(const std::string& id, std::uint64_t bytes, std::int64_t stamp);
    void give_way(const std::string& kept);
    void forget(const std::string& id);
    // The files there are, counted from scratch.
    void take_stock();

    std::filesystem::path path_;
    clients::UniqueFd directory_;
    ids::IdSourceHandle ids_;
    std::uint64_t bound_;
    // Per message its files' bytes and its place in the order of age.
    struct Held {
        std::uint64_t bytes = 0;
        std::int64_t stamp = 0;
    };
    std::unordered_map<std::string, Held> held_;
    std::set<std::pair<std::int64_t, std::string>> by_age_;
    std::uint64_t total_ = 0;
    std::int64_t last_stamp_ = 0;
};

}  // namespace quoravin::services::ses
