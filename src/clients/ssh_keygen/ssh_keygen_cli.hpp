// SshKeygenCli: the SshKeys implementation that drives `ssh-keygen`, and the only code that knows
// its command lines. Keys and public keys pass through short-lived scratch files in a directory
// of its own (0700, never a symbolic link), which each call removes again whatever its outcome;
// the directory is emptied when the adapter is built, so a process killed mid-call leaves no key
// behind past its next start. Holds a Shell, the directory and an atomic counter: safe to call
// from many threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "clients/shell.hpp"
#include "clients/ssh_keys.hpp"

namespace quoravin::clients::ssh_keygen {

using ssh_keys::KeyKind;
using ssh_keys::KeyMaterial;

class SshKeygenCli final : public ssh_keys::SshKeys {
  public:
    static constexpr std::chrono::seconds default_time_limit{30};

    // Prepares `directory` with prepare_scratch; throws its ClientError. The tool's children
    // see only the base environment.
    SshKeygenCli(std::string program, std::filesystem::path directory,
                 std::chrono::seconds time_limit = default_time_limit);

    KeyMaterial generate(KeyKind kind) override;
    std::string fingerprint(const std::string& public_key, KeyKind kind) override;

    const std::filesystem::path& directory() const { return directory_; }

  private:
    // The next scratch path, "key-{pid}-{counter}", the directory made again if it went.
    std::filesystem::path fresh_path();

    Shell shell_;
    std::filesystem::path directory_;
    std::atomic<std::uint64_t> counter_{0};
};

// The arguments after the program of a key generation into `path`: "-q", "-t", the kind, for RSA
// "-b" "2048" "-m" "PEM", then "-N" "" "-C" "" "-f" path.
std::vector<std::string> generate_args(KeyKind kind, const std::string& path);
// "-l", "-E", "md5" (RSA) or "sha256" (Ed25519), "-f", path.
std::vector<std::string> fingerprint_args(KeyKind kind, const std::string& path);

// The fingerprint in `ssh-keygen -l` output: its second word without "MD5:", or without
// "SHA256:" and padded with "=" to a multiple of four characters. Throws ClientError
// "unexpected ssh-keygen output" for any other output.
std::string parse_fingerprint(std::string_view output);

// Makes `directory` (its parents as needed) a directory of mode 0700 and removes every entry in
// it; an entry that cannot be removed is a warning naming it. Throws ClientError when the
// directory is a symbolic link or not a directory, or cannot be made.
void prepare_scratch(const std::filesystem::path& directory);

}  // namespace quoravin::clients::ssh_keygen
