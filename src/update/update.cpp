/*
 * Replaces the installed executable with the latest published build, changing it only in the final
 * rename. Update takes a lock, makes a stage directory beside the executable, fetches the checksum
 * document, then downloads the archive while hashing it. Only an archive with the published digest
 * goes to tar, whose output is checked for its ELF header and compared with the installed file.
 * The HTTP client reports failures as values, which update words for the step at hand; other steps
 * throw Failure. The URL rule in require_secure_origin covers both the base URL and each redirect
 * target. Run supplies the executable's path and the base URL.
 */
#include "update/update.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "clients/child_process.hpp"
#include "clients/unique_fd.hpp"
#include "clients/write_all.hpp"
#include "console/console.hpp"
#include "models/digest.hpp"
#include "models/failure.hpp"
#include "models/utf8.hpp"
#include "services/ids/id_source.hpp"

#ifndef QUORAVIN_DEFAULT_DOWNLOAD_URL
// A build may define its own value; at run time QUORAVIN_DOWNLOAD_BASE_URL takes precedence over
// either.
#define QUORAVIN_DEFAULT_DOWNLOAD_URL "https://downloads.quoravin.invalid"
#endif

namespace quoravin::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clients::UniqueFd;
using Digest = std::array<unsigned char, 32>;

// Applies to each hop's connection, while request_timeout spans a whole get with its redirects.
constexpr auto connect_timeout = 10s;
constexpr auto request_timeout = 300s;
// One budget for both reading tar's messages and waiting for its exit.
constexpr auto extract_timeout = 300s;
constexpr std::size_t redirect_limit = 10;  // visited URLs, the first request included
// Shared by the parser and the size limit in update, so a malformed, misnamed or oversized
// document gives the same message.
constexpr std::string_view checksum_refusal =
    "invalid published checksum; executable was not changed";

std::string os_error(int code) { return std::generic_category().message(code); }

// ---- secure origin ------------------------------------------------------------------------

bool ascii_iequals(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        // Folds A to Z only, independent of the locale, unlike tolower.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(left[i]) != lower(right[i])) return false;
    }
    return true;
}

bool loopback_host(std::string_view host) {
    if (host.empty()) return false;
    if (ascii_iequals(host, "localhost")) return true;
    while (!host.empty() && host.front() == '[') host.remove_prefix(1);
    while (!host.empty() && host.back() == ']') host.remove_suffix(1);
    // inet_pton needs a terminated string, which a string_view does not promise.
    std::string text(host);
    unsigned char bytes[16] = {};
    if (::inet_pton(AF_INET, text.c_str(), bytes) == 1) return bytes[0] == 127;
    if (::inet_pton(AF_INET6, text.c_str(), bytes) == 1) {
        static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return std::equal(bytes, bytes + 16, one);
    }
    return false;
}

// ---- digest document ----------------------------------------------------------------------

bool unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Runs of white space separate fields and never produce empty ones: " a  b\n" gives "a" and "b",
// and blank text gives none.
std::vector<std::u32string> fields(std::u32string_view text) {
    std::vector<std::u32string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && unicode_space(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !unicode_space(text[i])) ++i;
        if (i > start) out.emplace_back(text.substr(start, i - start));
    }
    return out;
}

// ---- HTTP ---------------------------------------------------------------------------------

// A failed GET: whether it failed before the final response's body (the request) or while
// reading it, with the client's text.
struct RequestFailure {
    // Chooses only the wording of the message in update, such as "download failed" against "cannot
    // download latest build".
    bool reading_body;
    std::string text;
};

// The HTTP client of one update: libcurl with the update redirect policy applied by hand, so
// that every redirect target is checked before it is contacted.
class UpdateClient {
  public:
    UpdateClient() : curl_(curl_easy_init(), &curl_easy_cleanup) {
        if (!curl_) throw Failure("cannot initialise the HTTP client");
    }

    // GETs the URL and hands the final response's body to `sink` chunk by chunk; a sink that
    // returns false ends the transfer (its own failure is then reported by the caller).
    // Returns nothing on success, else the failure.
    std::optional<RequestFailure> get(const std::string& url,
                                      const std::function<bool(std::string_view)>& sink) {
        // The last entry is the URL being requested, and the length of the list enforces the
        // redirect limit.
        std::vector<std::string> visited{url};
        // Fixed once for the whole chain: if the first hop takes 40 seconds, the second has 260
        // left.
        auto deadline = std::chrono::steady_clock::now() + request_timeout;
        while (true) {
            auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Zero must not reach CURLOPT_TIMEOUT_MS, where it means no timeout at all.
            if (remaining <= 0ms) return RequestFailure{false, "operation timed out"};
            Transfer transfer{curl_.get(), &sink};
            CURL* curl = curl_.get();
            // Drops the previous hop's options, among them pointers to its transfer and message
            // locals, which no longer exist. Live connections survive the reset and can be reused.
            curl_easy_reset(curl);
            char message[CURL_ERROR_SIZE] = {};
            curl_easy_setopt(curl, CURLOPT_URL, visited.back().c_str());
            curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
            // Redirects come back to this loop, so that their target can be checked before any
            // connection to it.
            curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
            // A status of 400 or above becomes an error, so the page sent with a 404 is not taken
            // for a checksum or an archive.
            curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
            // Stops libcurl from using signals for its timeouts, which would act on the whole
            // process.
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                             static_cast<long>(std::chrono::milliseconds(connect_timeout).count()));
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
            curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
            curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
            curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
            CURLcode result = curl_easy_perform(curl);
            if (result != CURLE_OK) {
                // libcurl does not fill the buffer for every error, hence the general text as a
                // fallback.
                std::string text = message[0] != '\0' ? message : curl_easy_strerror(result);
                // An HTTP error status counts as a failed request even though its headers have
                // arrived.
                bool body = transfer.final_headers && result != CURLE_HTTP_RETURNED_ERROR;
                if (transfer.sink_refused) body = true;
                return RequestFailure{body, text};
            }
            char* target = nullptr;
            long status = 0;
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            // With following turned off, libcurl reports here the absolute URL it would have gone
            // to, or null without a Location. The handle owns the string, so it is copied into
            // visited before the next reset.
            curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &target);
            if (status / 100 != 3 || target == nullptr) return std::nullopt;
            // Allows the first request and nine redirects; a tenth redirect finds ten visited URLs
            // and is refused.
            if (visited.size() >= redirect_limit)
                return RequestFailure{false, "too many update redirects"};
            try {
                // Applied at each hop, so an HTTPS start cannot be redirected to plain HTTP on
                // another host.
                require_secure_origin(target);
            } catch (const Failure& refusal) {
                return RequestFailure{false, refusal.what()};
            }
            visited.emplace_back(target);
        }
    }

  private:
    struct Transfer {
        CURL* curl;
        const std::function<bool(std::string_view)>* sink;
        bool final_headers = false;
        bool sink_refused = false;

        bool redirecting() const {
            long status = 0;
            char* target = nullptr;
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &target);
            return status / 100 == 3 && target != nullptr;
        }

        // libcurl calls this once per header line, and a blank line closes a block. Interim
        // answers such as 100 Continue end with a blank line too, so a status below 200 is passed
        // over.
        static size_t on_header(char* data, size_t size, size_t count, void* self) {
            auto* transfer = static_cast<Transfer*>(self);
            std::string_view line(data, size * count);
            if (line == "\r\n" || line == "\n") {
                long status = 0;
                curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
                if (status >= 200 && !transfer->redirecting()) transfer->final_headers = true;
            }
            return size * count;
        }

        static size_t on_body(char* data, size_t size, size_t count, void* self) {
            auto* transfer = static_cast<Transfer*>(self);
            if (transfer->redirecting()) return size * count;
            if (!(*transfer->sink)(std::string_view(data, size * count))) {
                transfer->sink_refused = true;
                // Returning less than was offered makes libcurl abort the transfer with a write
                // error; the flag lets get tell this from a network failure.
                return 0;
            }
            return size * count;
        }
    };

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl_;
};

// ---- files --------------------------------------------------------------------------------

UniqueFd create_file(const fs::path& path) {
    // Mode 0666 is narrowed by the umask; update later gives the staged program the installed
    // file's mode.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) throw Failure(os_error(errno));
    return fd;
}

// SHA-256 of bytes as they pass, as the 32 bytes a published checksum is compared with.
class Sha256 {
  public:
    void add(std::string_view bytes) { running_.update(bytes.data(), bytes.size()); }
    Digest finish() {
        const std::string bytes = running_.finish();
        Digest digest{};
        // Copies no more than either side holds; any shortfall would stay zero.
        std::memcpy(digest.data(), bytes.data(), std::min(bytes.size(), digest.size()));
        return digest;
    }

  private:
    models::digest::Running running_ = models::digest::Running::sha256();
};

// Runs `tar -xzOf <archive> quoravin/quoravin` with its output in `staged`.
void extract(const fs::path& archive, int staged) {
    int fds[2];
    // Close-on-exec keeps both raw ends from leaking into tar, which receives the write end only
    // as its standard error.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw Failure("cannot extract update: " + os_error(errno));
    UniqueFd diagnostics(fds[0]);
    UniqueFd diagnostics_end(fds[1]);
    clients::child_process::Command command;
    command.program = "tar";
    // With "-O" tar writes the one named member to standard output, so no path stored in the
    // archive decides where a file lands.
    command.arguments = {"-xzOf", archive.string(), "quoravin/quoravin"};
    command.output = clients::child_process::Stream::to(staged);
    command.error = clients::child_process::Stream::to(diagnostics_end.get());
    std::unique_ptr<clients::child_process::ChildProcess> child;
    try {
        child = clients::child_process::ChildProcess::spawn(command);
    } catch (const std::system_error& error) {
        throw Failure("cannot extract update (tar is required): " + os_error(error.code().value()));
    }
    // While this process holds a write end, read cannot report the end of the pipe, and the loop
    // below would run until its deadline even after tar exits.
    diagnostics_end.reset();

    std::string captured;
    auto deadline = std::chrono::steady_clock::now() + extract_timeout;
    char buffer[4096];
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Also keeps a negative value away from poll, which would take it as an endless wait.
        if (left <= 0ms) {
            child.reset();  // kills and reaps it
            throw Failure("cannot extract update: " + os_error(ETIMEDOUT));
        }
        pollfd ready{diagnostics.get(), POLLIN, 0};
        int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled < 0) throw Failure("cannot extract update: " + os_error(errno));
        // Goes back to the deadline test at the top, which does the throwing.
        if (polled == 0) continue;
        // Read whichever event woke poll: a hang-up with nothing left yields 0, which ends the
        // loop.
        ssize_t got = ::read(diagnostics.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw Failure("cannot extract update: " + os_error(errno));
        if (got == 0) break;
        // Past the cap, output is still read but dropped, since tar would block on a full pipe.
        // The test comes before the append, so at most 65535 + 4096 bytes are kept.
        if (captured.size() < 65536) captured.append(buffer, static_cast<std::size_t>(got));
    }
    int status;
    try {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The pipe can close just as time runs out; a zero wait still collects a tar that has
        // finished.
        auto done = child->wait_for(std::max(left, 0ms));
        if (!done) {
            child.reset();
            throw Failure("cannot extract update: " + os_error(ETIMEDOUT));
        }
        status = *done;
    } catch (const std::system_error& error) {
        throw Failure("cannot extract update: " + os_error(error.code().value()));
    }
    // A tar ended by a signal has no exit code and must count as failed too.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    auto text = models::utf8::make_valid(captured);
    auto first = text.find_first_not_of(" \t\n\r\f\v");
    auto last = text.find_last_not_of(" \t\n\r\f\v");
    // Trims both ends: in "\ntar: x\n" first is 1 and last is 6, so six characters remain. Output
    // that is all blank gives an empty text.
    text = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    throw Failure("cannot extract executable; installation unchanged: " + text);
}

}  // namespace

void require_secure_origin(std::string_view url) {
    // Parsed by the same URL reader that the transfers use, so the host judged here is the host
    // that would be contacted.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    std::string text(url);
    // c_str() would end at an embedded NUL, so only part of the text would be judged. The flag
    // lets schemes unknown to libcurl parse, so they are refused below for their scheme rather
    // than as malformed. A relative URL has no scheme and fails here.
    if (!parsed || text.find('\0') != std::string::npos ||
        curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
            CURLUE_OK)
        throw Failure("QUORAVIN_DOWNLOAD_BASE_URL must be an absolute URL (https://host/path)");
    auto part = [&](CURLUPart which) {
        char* value = nullptr;
        std::string out;
        // libcurl allocates the value, so it is copied out and then freed; a missing part gives an
        // empty string, which matches no scheme or host.
        if (curl_url_get(parsed.get(), which, &value, 0) == CURLUE_OK && value != nullptr)
            out = value;
        curl_free(value);
        return out;
    };
    auto scheme = part(CURLUPART_SCHEME);
    if (ascii_iequals(scheme, "https")) return;
    if (ascii_iequals(scheme, "http") && loopback_host(part(CURLUPART_HOST))) return;
    throw Failure(
        "QUORAVIN_DOWNLOAD_BASE_URL must use HTTPS (HTTP is allowed only for loopback hosts)");
}

// Expects exactly two fields, 64 hex digits and the archive's name, and returns the digits in
// lower case, the form update compares with its own hash.
std::string parse_checksum(std::string_view document) {
    auto parts = fields(models::utf8::decode_lossy(document));
    if (parts.size() != 2 || parts[0].size() != 64) throw Failure(std::string(checksum_refusal));
    std::string digest;
    for (char32_t c : parts[0]) {
        if (c >= '0' && c <= '9')
            digest += static_cast<char>(c);
        else if (c >= 'a' && c <= 'f')
            digest += static_cast<char>(c);
        else if (c >= 'A' && c <= 'F')
            digest += static_cast<char>(c - 'A' + 'a');
        else
            throw Failure(std::string(checksum_refusal));
    }
    // sha256sum marks binary mode with "*" before the name, so "*name" and "name" are treated
    // alike.
    std::u32string_view name = parts[1];
    while (!name.empty() && name.front() == U'*') name.remove_prefix(1);
    if (name != std::u32string(archive_name.begin(), archive_name.end()))
        throw Failure(std::string(checksum_refusal));
    return digest;
}

// Looks only at the first 20 bytes, which reach just past the ELF machine field at offsets 18 and
// 19.
void validate_binary(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw Failure("invalid update executable: " + os_error(errno));
    unsigned char header[20];
    std::size_t have = 0;
    // One read may return fewer bytes than asked for, so it repeats until the header is full; a
    // file under 20 bytes is refused.
    while (have < sizeof header) {
        ssize_t got = ::read(fd.get(), header + have, sizeof header - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw Failure("invalid update executable: " + os_error(errno));
        if (got == 0) throw Failure("invalid update executable: failed to fill whole buffer");
        have += static_cast<std::size_t>(got);
    }
    // After the ELF magic, 2 means 64-bit, 1 means little-endian, and machine 62, low byte first,
    // is x86-64.
    bool x86_64 = header[0] == 0x7F && header[1] == 'E' && header[2] == 'L' && header[3] == 'F' &&
                  header[4] == 2 && header[5] == 1 && header[18] == 62 && header[19] == 0;
    if (!x86_64) throw Failure("update is not a Linux x86_64 executable; installation unchanged");
}

// Reads in 64 KiB pieces, so memory use does not grow with the size of the executable.
Digest hash_file(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw Failure(os_error(errno));
    Sha256 hash;
    std::vector<char> buffer(65536);
    while (true) {
        ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw Failure(os_error(errno));
        if (got == 0) break;
        hash.add(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    return hash.finish();
}

std::string archive_url(std::string_view base_url) {
    while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
    return std::string(base_url) + "/downloads/" + std::string(archive_name);
}

// Returns true once the executable has been replaced and false when the published build is
// identical; other outcomes throw. The order of the steps matters: each check comes before the
// step that relies on it, and the installed file is touched last.
bool update(const fs::path& executable, std::string_view base_url) {
    require_secure_origin(base_url);
    auto directory = executable.parent_path();
    if (directory.empty()) throw Failure("cannot locate executable directory");

    // The lock belongs to the open descriptor, so it ends when this function returns or throws,
    // while the file itself stays. Close-on-exec keeps tar from holding it.
    UniqueFd lock(::open((directory / ".quoravin-update.lock").c_str(),
                         O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!lock) throw Failure("cannot lock installation for update: " + os_error(errno));
    // Fails at once instead of waiting for another update to finish.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        throw Failure("another update is in progress or the installation cannot be locked: " +
                      os_error(errno));

    // Placed in the executable's own directory so that the final rename stays within one file
    // system; across two, rename fails. The random name keeps it apart from other stages.
    Stage stage(directory / (".quoravin-update." + services::ids::RandomIds().uuid()));
    // mkdir refuses an existing name, so the stage directory is always newly made.
    if (::mkdir(stage.path().c_str(), 0777) != 0)
        throw Failure("cannot stage update beside executable: " + os_error(errno));

    UpdateClient client;
    auto archive = archive_url(base_url);
    auto digest_url = archive + ".sha256";

    // One short line is expected: a document past 64 KiB cannot be a digest line.
    std::string document;
    bool oversized = false;
    if (auto failed = client.get(digest_url, [&](std::string_view chunk) {
            document.append(chunk);
            // Tested after each chunk is appended, so exactly 65536 bytes pass and the first chunk
            // beyond that stops the transfer.
            oversized = document.size() > 65536;
            return !oversized;
        })) {
        // The flag comes first because the failure text would only be libcurl's write error,
        // caused by the sink's own refusal.
        if (oversized) throw Failure(std::string(checksum_refusal));
        throw Failure((failed->reading_body ? "cannot read latest checksum: "
                                            : "cannot fetch latest checksum: ") +
                      failed->text);
    }
    // Parsed before the archive is requested, so a bad document costs no large download.
    auto published = parse_checksum(document);

    auto download_path = stage.path() / std::string(archive_name);
    auto download = create_file(download_path);
    Sha256 hash;
    std::optional<int> save_error;
    if (auto failed = client.get(archive, [&](std::string_view chunk) {
            // Hashes the bytes as they arrive, which saves reading the file again.
            hash.add(chunk);
            if (clients::write_all(download.get(), chunk)) return true;
            // Saved at once, since libcurl's own calls while ending the transfer may change errno.
            save_error = errno;
            return false;
        })) {
        if (save_error) throw Failure("cannot save download: " + os_error(*save_error));
        throw Failure(
            (failed->reading_body ? "download failed: " : "cannot download latest build: ") +
            failed->text);
    }
    // Must come before extract, so that tar is only given an archive whose digest matches.
    if (models::digest::hex(hash.finish()) != published)
        throw Failure("download checksum mismatch; executable was not changed");
    download.reset();

    auto staged_path = stage.path() / "quoravin";
    {
        // The inner block closes the write descriptor once tar is done; Linux refuses to run a
        // file that is still open for writing.
        auto staged = create_file(staged_path);
        extract(download_path, staged.get());
    }
    validate_binary(staged_path);
    // Compares contents rather than versions, so the same build is left in place with its inode
    // and timestamps.
    if (hash_file(staged_path) == hash_file(executable)) return false;

    struct stat installed {};
    if (::stat(executable.c_str(), &installed) != 0) throw Failure(os_error(errno));
    // Carries over the permission, setuid, setgid and sticky bits: a mode of 0100755 masked with
    // 07777 gives 0755. Unlike open, chmod ignores the umask.
    if (::chmod(staged_path.c_str(), installed.st_mode & 07777) != 0)
        throw Failure("cannot set executable permissions: " + os_error(errno));
    {
        UniqueFd staged(::open(staged_path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!staged) throw Failure(os_error(errno));
        // Flushes the data before the rename, so that a crash cannot leave the installed name on a
        // file whose contents never reached the disk.
        if (::fsync(staged.get()) != 0) throw Failure(os_error(errno));
    }
    // Swaps the name in one atomic step: other processes find either the old file or the new one.
    // A running server keeps the old file open, hence the restart advice in run.
    if (::rename(staged_path.c_str(), executable.c_str()) != 0)
        throw Failure("cannot replace executable: " + os_error(errno));
    return true;
}

void run() {
    std::error_code error;
    // Gives the real location of the running program, even when it was started through a symbolic
    // link, so the file is replaced and not the link.
    auto executable = fs::read_symlink("/proc/self/exe", error);
    if (error) throw Failure(error.message());
    auto base_url = console::environment_text("QUORAVIN_DOWNLOAD_BASE_URL")
                        .value_or(QUORAVIN_DEFAULT_DOWNLOAD_URL);
    std::fputs("Checking the latest published quoravin build\u2026\n", stdout);
    // Shows the line before the downloads, which may take minutes; output to a pipe would
    // otherwise sit in the buffer.
    std::fflush(stdout);
    bool replaced = update(executable, base_url);
    std::fputs(replaced ? "quoravin updated. Restart any running quoravin server to use the new "
                          "binary.\n"
                        : "quoravin is already up to date.\n",
               stdout);
    std::fflush(stdout);
}

}  // namespace quoravin::update
