// The history-token key: the 32 bytes with which the observability hub signs the page tokens of
// its history lookups, kept beside the audit journal so that tokens outlive a restart. Read or
// created once at start; stateless functions.
#pragma once

#include <array>
#include <filesystem>
#include <string>

namespace quoravin {

using HistoryTokenKey = std::array<unsigned char, 32>;

// The journal directory of the account: "observability/<account>" under the data directory.
std::filesystem::path journal_directory(const std::filesystem::path& data_directory,
                                        const std::string& account);

// Reads "history-token-key.json" in `journal_directory` (a plain document under the namespace
// "<account>/history-token-key" holding an array of exactly 32 integers 0 to 255); creates it
// from the operating system's random source when it does not exist. Throws Failure: the
// store's error text, or "Invalid history token key" for a document of any other form.
HistoryTokenKey load_history_token_key(const std::filesystem::path& journal_directory,
                                       const std::string& account);

}  // namespace quoravin
