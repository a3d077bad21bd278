// CodeStore: unpacks function code packages (zip archives) into host directories and discards
// them. The store owns no state: the caller picks the directory and keeps the archive. Safe to
// share between threads, but one directory must not be unpacked from two places at once.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "clients/client_error.hpp"

namespace quoravin::clients::code_store {

// The failure of an archive that cannot be unpacked as it is: an entry that leaves the
// destination, is encrypted, compressed another way, corrupt or too large, or that clashes with
// another entry. Other failures (of the host's file system) are plain ClientErrors.
class ArchiveFault : public ClientError {
public:
    using ClientError::ClientError;
};

class CodeStore {
public:
    CodeStore() = default;
    CodeStore(const CodeStore&) = delete;
    CodeStore& operator=(const CodeStore&) = delete;
    virtual ~CodeStore() = default;

    // Replaces whatever `destination` held by the archive's content. Throws ArchiveFault when
    // the archive's own content is at fault, else ClientError, with the text of the failure; a
    // failed unpacking may leave the directory partly filled.
    virtual void unpack(std::string_view archive, const std::filesystem::path& destination) = 0;
    // Removes the directory and everything in it; a missing directory counts as removed.
    virtual void discard(const std::filesystem::path& directory) = 0;
};

// Unpacks into the local file system. Stored and deflate entries only; nothing is ever written
// through a symbolic link, no entry or link may reach outside the destination, and the files of
// one archive may hold at most 262,144,000 bytes together (whatever its directory claims).
class CodeDirectory final : public CodeStore {
public:
    void unpack(std::string_view archive, const std::filesystem::path& destination) override;
    void discard(const std::filesystem::path& directory) override;
};

// The path as the system shows it, ": " and the system error's message.
std::string io_failure(const std::filesystem::path& path, const std::error_code& error);

}  // namespace quoravin::clients::code_store
