// The mailbox of captured messages: one directory ("mail" below the data directory) holding per
// message record "<MessageId>.eml" (the MIME bytes) and "<MessageId>.json" (the record, compact,
// keys in order), both 0600, written through temporary files and renamed into place. The
// directory is opened once, without following links, after its ancestors were checked; every
// file operation is relative to that descriptor. Used under the SES lock only (one writer);
// every failure is "InternalFailure" (500) with the mailbox's message.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "clients/unique_fd.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::services::ses {

class Mailbox {
  public:
    // Opens the directory at the absolute `path`, creating it and its missing parents; the
    // leaf is set to 0700. "SES mailbox symlinks are forbidden" (the path or an ancestor is a
    // link), "Cannot create SES mailbox", "Cannot protect SES mailbox".
    static std::shared_ptr<Mailbox> open(const std::filesystem::path& path,
                                         ids::IdSourceHandle ids);

    // Writes and syncs both files of one record, the directory synced after. "Invalid mailbox
    // record", "Invalid mailbox ID", "Invalid captured MIME", "SES mailbox symlinks are
    // forbidden" (a final name is a link; left alone), "Cannot create MIME transaction",
    // "Cannot write captured MIME", "Cannot commit captured MIME" (these three remove the
    // message's files), "Cannot sync SES mailbox".
    void write(const nlohmann::json& record);
    // The same without the directory sync; `sync` does it once for a batch.
    void write_unsynced(const nlohmann::json& record);
    void sync();
    // Removes both files of a message; every failure ignored.
    void remove(std::string_view message_id) noexcept;
    // The start-up export: rewrites the files that are missing or differ from the records,
    // then syncs the directory once. Answers how many files were written.
    std::size_t refresh(const std::vector<std::shared_ptr<const nlohmann::json>>& records);

    const std::filesystem::path& path() const { return path_; }

  private:
    Mailbox(std::filesystem::path path, clients::UniqueFd directory, ids::IdSourceHandle ids);
    // Writes one file unless `only_if_different` and it already holds `bytes`; true when
    // written.
    bool put(const std::string& name, std::string_view bytes, bool only_if_different);

    std::filesystem::path path_;
    clients::UniqueFd directory_;
    ids::IdSourceHandle ids_;
};

}  // namespace quoravin::services::ses
