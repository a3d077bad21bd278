// Certificates: the certificate manager's only cryptography, done by driving the `openssl`
// program. It creates the account's local authority, issues leaf certificates signed by it and
// inspects certificate, key and chain texts into CertificateMaterial. Every operation works in
// a fresh scratch directory ".acm-<uuid>" (0700) inside the workspace directory, writes its files
// there (0600, never through a symbolic link) and removes the directory before it returns,
// whatever the outcome; a process killed mid-operation leaves one behind, which the next start
// removes. Holds only the workspace path and the runner: safe to call from many threads at once
// (concurrent operations use separate directories and random serials). Every failure is an
// AwsError; what openssl prints on standard error is never passed on.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/directory_guard.hpp"
#include "clients/shell.hpp"
#include "models/acm/certificate.hpp"
#include "models/acm/certificate_material.hpp"
#include "models/date_time.hpp"
#include "models/error.hpp"

namespace quoravin::clients::certificates {

using models::acm::Authority;
using models::acm::CertificateMaterial;

// One scratch directory; removing it (and all in it) when the value goes, errors ignored.
using Scratch = DirectoryGuard;

class Certificates {
  public:
    static constexpr std::chrono::milliseconds default_time_limit{60'000};

    // Makes `data_directory`/"acm" (parents as needed) a directory of mode 0700 and returns its
    // path. Throws AwsError "InternalFailure" "Cannot create ACM workspace" (500).
    static std::filesystem::path prepare_workspace(const std::filesystem::path& data_directory);

    // Resolves `workspace` (which must exist: else "InternalFailure" "Certificate workspace is
    // unavailable"), removes the ".acm-*" directories a killed process left there, and checks
    // that `program` runs ("version"): else "InternalFailure" "OpenSSL is required by the
    // certificate backend" (500). `program` is a path or a name found through the search path.
    explicit Certificates(const std::filesystem::path& workspace, std::string program = "openssl",
                          std::chrono::milliseconds time_limit = default_time_limit);

    const std::filesystem::path& workspace() const { return workspace_; }

    // A new local authority: a 3072-bit RSA key and a self-signed certificate with the subject
    // "CN=Quoravin Workspace CA", CA:TRUE, valid from one day before `now` to 3650 days after.
    Authority authority(models::date_time::Instant now) const;

    // A leaf signed by `authority` for `domains` (at least one; the first is the subject's CN,
    // all are DNS subject alternative names in the given order), valid from 5 minutes before
    // `now` to 198 days after, with a key of `algorithm`: "RSA_" + 1-5 digits or "EC_" +
    // "prime256v1" / "secp384r1" / "secp521r1". Every name is checked with validate_domain and
    // the algorithm by that rule before anything runs; another algorithm text that begins with
    // "RSA_" or "EC_" gives "ValidationException" "OpenSSL rejected the certificate, key, chain,
    // or encryption operation", any other "Unsupported algorithm". The material is that of
    // `inspect` with the authority's certificate as chain.
    CertificateMaterial issue(const Authority& authority, const std::vector<std::string>& domains,
                              std::string_view algorithm, models::date_time::Instant now) const;

    // Checks that `certificate` (one PEM block), `private_key` (one unencrypted PEM key that
    // belongs to it) and `chain` (PEM certificate blocks, or empty for a self-signed leaf) make
    // a TLS server certificate valid at `now` (seconds since the epoch) and reads its facts.
    // Throws the "ValidationException" errors of each check; works in `scratch`.
    CertificateMaterial inspect(const Scratch& scratch, std::string_view certificate,
                                std::string_view private_key, std::string_view chain,
                                std::int64_t now) const;

    // The same in a scratch directory of its own.
    CertificateMaterial inspect(std::string_view certificate, std::string_view private_key,
                                std::string_view chain, std::int64_t now) const;

    static constexpr std::size_t certificate_limit = 32'768;
    static constexpr std::size_t private_key_limit = 5'120;
    static constexpr std::size_t chain_limit = 2'097'152;
    // `inspect` of texts given by a caller, after their sizes: a certificate over
    // certificate_limit bytes, a key over private_key_limit or a chain over chain_limit is
    // refused before anything is written: "ValidationException" "PEM input exceeds its size
    // limit" (400).
    CertificateMaterial import(std::string_view certificate, std::string_view private_key,
                               std::string_view chain, std::int64_t now) const;
    // The size check of `import` alone.
    static void check_import_sizes(std::string_view certificate, std::string_view private_key,
                                   std::string_view chain);

    // The material's private key as encrypted PKCS#8 PEM (AES-256-CBC) under `passphrase`: 4 to
    // 128 bytes of printable ASCII but "#", "$" and "%", else "ValidationException" "Passphrase
    // must contain 4 to 128 allowed ASCII bytes" (400) before anything is written. The
    // passphrase reaches openssl through a scratch file only, never its command line.
    std::string export_key(const CertificateMaterial& material, std::string_view passphrase) const;

    // --- the machinery the operations share ---

    // A fresh scratch directory holding only the empty "empty.conf". Throws "InternalFailure"
    // "Cannot create certificate scratch directory".
    Scratch scratch() const;
    // Runs openssl in `scratch` with `arguments`, standard input from the null device,
    // OPENSSL_CONF naming an empty "empty.conf" there, in a session of its own (no terminal to
    // prompt on), killed with its process group at the time limit. Yields its standard output.
    // Throws "InternalFailure" "Cannot run OpenSSL" when it cannot start or run out its time
    // (logged), "ValidationException" "OpenSSL rejected the certificate, key, chain, or
    // encryption operation" when it fails, "ValidationException" "OpenSSL produced invalid
    // output" when its output is not UTF-8.
    std::string run(const Scratch& scratch, const std::vector<std::string>& arguments) const;
    // Creates `name` in `scratch` (O_CREAT|O_EXCL|O_NOFOLLOW, 0600) with `bytes`. Throws
    // "InternalFailure" "Cannot write certificate scratch file".
    static void write_bytes(const Scratch& scratch, std::string_view name, std::string_view bytes);
    // The whole file `name` of `scratch` as UTF-8 text. Throws "InternalFailure" "Cannot read
    // certificate output".
    static std::string read(const Scratch& scratch, std::string_view name);

  private:
    std::filesystem::path workspace_;
    Shell shell_;
};

// "ValidationException" "OpenSSL rejected the certificate, key, chain, or encryption operation":
// every refusal of openssl, whatever it printed.
AwsError rejected_by_openssl();

// `instant` as the "%Y%m%d%H%M%SZ" text (UTC, fraction dropped) that openssl's "ca" takes.
std::string certificate_date(models::date_time::Instant instant);

}  // namespace quoravin::clients::certificates
