#include "clients/certificates/certificates.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <system_error>

#include "clients/certificates/checks.hpp"
#include "clients/unique_fd.hpp"
#include "models/error.hpp"
#include "models/utf8.hpp"
#include "models/uuid.hpp"

namespace quoravin::clients::certificates {
namespace {

namespace fs = std::filesystem;
using models::date_time::Instant;

constexpr std::string_view scratch_prefix = ".acm-";
constexpr std::string_view authority_subject = "/CN=Quoravin Workspace CA";
constexpr std::int64_t authority_back = 86'400;
constexpr std::int64_t authority_ahead = 315'360'000;
constexpr std::int64_t leaf_back = 300;
constexpr std::int64_t leaf_ahead = 17'107'200;

AwsError internal(const char* message) { return AwsError("InternalFailure", message, 500); }

// 16 random bytes as a version-4 UUID's hexadecimal digits, hyphenated or not.
std::string random_uuid(bool hyphens) {
    models::uuid::Bytes bytes;
    if (RAND_bytes(bytes.data(), bytes.size()) != 1)
        throw internal("Cannot create certificate scratch directory");
    return models::uuid::v4(bytes,
                            hyphens ? models::uuid::Form::hyphenated : models::uuid::Form::compact);
}

std::int64_t epoch_seconds(Instant instant) {
    return std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch()).count();
}

// The CA configuration: its database in the scratch directory, `certificate` as the signer's
// certificate, and `extensions` (lines) for what it signs.
std::string ca_config(std::string_view certificate, const std::vector<std::string>& extensions) {
    std::string out =
        "[ca]\ndefault_ca=local\n[local]\ndatabase=index\nserial=serial\nnew_certs_dir=.\n";
    out += "certificate=";
    out += certificate;
    out +=
        "\nprivate_key=ca.key\ndefault_md=sha256\ndefault_days=198\npolicy=policy\n"
        "x509_extensions=extensions\nunique_subject=no\n[policy]\ncommonName=supplied\n"
        "[extensions]\n";
    for (const auto& line : extensions) out += line + "\n";
    return out;
}

void database(const Scratch& scratch) {
    Certificates::write_bytes(scratch, "index", "");
    Certificates::write_bytes(scratch, "serial", random_uuid(false) + "\n");
}

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The genpkey arguments of a leaf key of `algorithm`, or the error that refuses it. The rest
// after the prefix reaches openssl only once it is one of the known forms.
std::vector<std::string> leaf_key_arguments(std::string_view algorithm) {
    if (algorithm.starts_with("RSA_")) {
        auto bits = algorithm.substr(4);
        if (!all_digits(bits) || bits.size() > 5) throw rejected_by_openssl();
        return {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:" + std::string(bits),
                "-out",    "leaf.key"};
    }
    if (algorithm.starts_with("EC_")) {
        auto curve = algorithm.substr(3);
        if (curve != "prime256v1" && curve != "secp384r1" && curve != "secp521r1")
            throw rejected_by_openssl();
        return {
            "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:" + std::string(curve),
            "-out",    "leaf.key"};
    }
    throw AwsError("ValidationException", "Unsupported algorithm", 400);
}

}  // namespace

AwsError rejected_by_openssl() {
    return AwsError("ValidationException",
                    "OpenSSL rejected the certificate, key, chain, or encryption operation", 400);
}

std::string certificate_date(Instant instant) {
    std::time_t seconds = static_cast<std::time_t>(epoch_seconds(instant));
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &parts);
    return text;
}

fs::path Certificates::prepare_workspace(const fs::path& data_directory) {
    auto workspace = data_directory / "acm";
    std::error_code error;
    fs::create_directories(workspace, error);
    struct stat info {};
    if (error || ::lstat(workspace.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        ::chmod(workspace.c_str(), 0700) != 0)
        throw internal("Cannot create ACM workspace");
    return workspace;
}

Certificates::Certificates(const fs::path& workspace, std::string program,
                           std::chrono::milliseconds time_limit)
    : shell_(Shell(std::move(program), {}, time_limit).with_own_session()) {
    std::error_code error;
    workspace_ = fs::canonical(workspace, error);
    if (error || !fs::is_directory(workspace_, error))
        throw internal("Certificate workspace is unavailable");
    // A process killed mid-operation leaves its scratch directory, the authority's key in it.
    for (fs::directory_iterator entry(workspace_, error), end; !error && entry != end;
         entry.increment(error)) {
        if (!entry->path().filename().string().starts_with(scratch_prefix)) continue;
        std::error_code removal;
        fs::remove_all(entry->path(), removal);
        if (removal)
            spdlog::warn("certificate scratch directory {} not removed: {}", entry->path().string(),
                         removal.message());
    }
    try {
        auto record = shell_.run_capture({"version"}, RunSetting{});
        if (WIFEXITED(record.status) && WEXITSTATUS(record.status) == 0) return;
    } catch (const ClientError&) {
    }
    throw internal("OpenSSL is required by the certificate backend");
}

Scratch Certificates::scratch() const {
    auto path = workspace_ / (std::string(scratch_prefix) + random_uuid(true));
    if (::mkdir(path.c_str(), 0700) != 0)
        throw internal("Cannot create certificate scratch directory");
    Scratch made(std::move(path));
    // Every run loads this configuration: none.
    write_bytes(made, "empty.conf", "");
    return made;
}

void Certificates::write_bytes(const Scratch& scratch, std::string_view name,
                               std::string_view bytes) {
    auto path = scratch.path() / std::string(name);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) throw internal("Cannot write certificate scratch file");
    while (!bytes.empty()) {
        auto written = ::write(fd.get(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw internal("Cannot write certificate scratch file");
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::close(fd.release()) != 0) throw internal("Cannot write certificate scratch file");
}

std::string Certificates::read(const Scratch& scratch, std::string_view name) {
    auto path = scratch.path() / std::string(name);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) throw internal("Cannot read certificate output");
    std::string out;
    char buffer[65536];
    for (;;) {
        auto got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw internal("Cannot read certificate output");
        if (got == 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    if (!models::utf8::valid(out)) throw internal("Cannot read certificate output");
    return out;
}

std::string Certificates::run(const Scratch& scratch,
                              const std::vector<std::string>& arguments) const {
    CommandOutput record;
    try {
        record = shell_.run_capture(
            arguments, RunSetting{scratch.path().string(),
                                  {"OPENSSL_CONF=" + (scratch.path() / "empty.conf").string()}});
    } catch (const ClientError& error) {
        spdlog::error("certificate backend: {}", error.what());
        throw internal("Cannot run OpenSSL");
    }
    if (!WIFEXITED(record.status) || WEXITSTATUS(record.status) != 0) throw rejected_by_openssl();
    if (!models::utf8::valid(record.stdout_bytes))
        throw AwsError("ValidationException", "OpenSSL produced invalid output", 400);
    return std::move(record.stdout_bytes);
}

Authority Certificates::authority(Instant now) const {
    auto work = scratch();
    const std::string subject(authority_subject);
    run(work,
        {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:3072", "-out", "ca.key"});
    run(work, {"req", "-new", "-key", "ca.key", "-subj", subject, "-out", "ca.csr"});
    run(work, {"req", "-new", "-x509", "-key", "ca.key", "-subj", subject, "-days", "3650", "-out",
               "bootstrap.pem"});
    database(work);
    write_bytes(
        work, "ca.conf",
        ca_config("bootstrap.pem",
                  {"basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign,cRLSign",
                   "subjectKeyIdentifier=hash", "authorityKeyIdentifier=keyid:always"}));
    auto seconds = epoch_seconds(now);
    auto from = certificate_date(Instant(std::chrono::seconds(seconds - authority_back)));
    auto until = certificate_date(Instant(std::chrono::seconds(seconds + authority_ahead)));
    run(work, {"ca", "-batch", "-rand_serial", "-selfsign", "-config", "ca.conf", "-in", "ca.csr",
               "-out", "ca.pem", "-notext", "-startdate", from, "-enddate", until});
    return Authority{read(work, "ca.pem"), read(work, "ca.key")};
}

CertificateMaterial Certificates::issue(const Authority& authority,
                                        const std::vector<std::string>& domains,
                                        std::string_view algorithm, Instant now) const {
    // The names go into the configuration file, whose syntax gives "$" and "@" meaning:
    // only names of the domain rule reach it.
    if (domains.empty()) validate_domain("");
    for (const auto& name : domains) validate_domain(name);
    auto key_arguments = leaf_key_arguments(algorithm);

    std::string names;
    for (const auto& name : domains) names += (names.empty() ? "DNS:" : ",DNS:") + name;
    auto seconds = epoch_seconds(now);
    std::string leaf;
    std::string key;
    {
        auto work = scratch();
        write_bytes(work, "ca.pem", authority.certificate);
        write_bytes(work, "ca.key", authority.private_key);
        run(work, key_arguments);
        run(work, {"req", "-new", "-key", "leaf.key", "-subj", "/CN=" + domains.front(), "-out",
                   "leaf.csr"});
        write_bytes(work, "ca.conf",
                    ca_config("ca.pem", {"basicConstraints=critical,CA:FALSE",
                                         "keyUsage=critical,digitalSignature,keyEncipherment",
                                         "extendedKeyUsage=serverAuth", "subjectAltName=" + names,
                                         "subjectKeyIdentifier=hash",
                                         "authorityKeyIdentifier=keyid:always"}));
        database(work);
        auto from = certificate_date(Instant(std::chrono::seconds(seconds - leaf_back)));
        auto until = certificate_date(Instant(std::chrono::seconds(seconds + leaf_ahead)));
        run(work, {"ca", "-batch", "-rand_serial", "-config", "ca.conf", "-in", "leaf.csr", "-out",
                   "leaf.pem", "-notext", "-startdate", from, "-enddate", until});
        leaf = read(work, "leaf.pem");
        key = read(work, "leaf.key");
    }
    // The issued leaf passes the same inspection as an imported one, in a directory of its own.
    return inspect(leaf, key, authority.certificate, seconds);
}

std::string Certificates::export_key(const CertificateMaterial& material,
                                     std::string_view passphrase) const {
    bool allowed = passphrase.size() >= 4 && passphrase.size() <= 128;
    for (char c : passphrase)
        if (c < 0x20 || c > 0x7e || c == '#' || c == '$' || c == '%') allowed = false;
    if (!allowed)
        throw AwsError("ValidationException",
                       "Passphrase must contain 4 to 128 allowed ASCII bytes", 400);
    auto work = scratch();
    write_bytes(work, "leaf.key", material.private_key_pem);
    write_bytes(work, "passphrase", passphrase);
    run(work, {"pkcs8", "-topk8", "-in", "leaf.key", "-v2", "aes-256-cbc", "-passout",
               "file:passphrase", "-out", "encrypted.key"});
    return read(work, "encrypted.key");
}

void Certificates::check_import_sizes(std::string_view certificate, std::string_view private_key,
                                      std::string_view chain) {
    if (certificate.size() > certificate_limit || private_key.size() > private_key_limit ||
        chain.size() > chain_limit)
        throw AwsError("ValidationException", "PEM input exceeds its size limit", 400);
}

CertificateMaterial Certificates::import(std::string_view certificate, std::string_view private_key,
                                         std::string_view chain, std::int64_t now) const {
    check_import_sizes(certificate, private_key, chain);
    return inspect(certificate, private_key, chain, now);
}

CertificateMaterial Certificates::inspect(std::string_view certificate,
                                          std::string_view private_key, std::string_view chain,
                                          std::int64_t now) const {
    auto work = scratch();
    return inspect(work, certificate, private_key, chain, now);
}

}  // namespace quoravin::clients::certificates
