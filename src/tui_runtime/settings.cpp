/*
 * Turns the configuration and the environment into console settings, decides between attaching to
 * a running server and owning a new one, and opens the terminal session. Settings::load fills the
 * address, the region and whatever credentials the environment holds; attaches then weighs two
 * facts, a live recorded owner and an open port, and asks for the health route only when both
 * hold. An owned server may still lack credentials at that point, so bootstrap has to come before
 * run, which refuses to start without them. Refusals leave as Failure carrying the text to show.
 */
#include "tui_runtime/settings.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <variant>

#include "clients/aws_http/aws_http.hpp"
#include "clients/unique_fd.hpp"
#include "models/error.hpp"
#include "models/failure.hpp"
#include "models/json/reader.hpp"
#include "models/socket_address.hpp"
#include "tui/session.hpp"
#include "tui/state/app.hpp"

namespace quoravin::tui_runtime {
namespace {

// What a refusal for want of credentials tells the user to set, as the console reads them.
constexpr std::string_view set_credentials =
    "set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY to an access key of this server (and "
    "AWS_SESSION_TOKEN for a temporary one)";

using models::socket_address::SocketAddress;

// Used twice in a row for a live owner: once for the TCP connect, once for the whole health
// request, so the two waits together can last about 4 seconds. It is a long because
// curl_easy_setopt reads its timeout as one; poll needs the cast to int.
constexpr long probe_limit_ms = 2000;
// A health answer declaring this many bytes or more is not the health route's.
constexpr curl_off_t declared_body_limit = 1025;
// Bodies without a declared length are read up to this much.
constexpr std::size_t read_body_limit = 64 * 1024;

// The whole identity is compared, not the pid alone: a pid the system has since given to another
// process must not pass for the recorded owner.
bool owner_live(const clients::processes::PidFile& pid_file,
                const clients::processes::Processes& processes) {
    try {
        auto recorded = pid_file.read();
        if (!recorded) return false;
        auto running = processes.identity(recorded->pid);
        return running && *running == *recorded;
    } catch (...) {
        // Unreadable or malformed records and failing reads all mean: no live owner.
        return false;
    }
}

// Whether a TCP connection to the address completes within the probe limit.
bool reachable(std::string_view host_and_port) {
    auto address = SocketAddress::parse(host_and_port);
    if (!address) return false;
    // Large enough for either address family and zeroed, so fields not set below stay 0; length
    // tells connect which of the two layouts was filled.
    sockaddr_storage storage{};
    socklen_t length;
    if (address->v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(address->port);
        std::memcpy(&in6->sin6_addr, address->bytes.data(), 16);
        length = sizeof(sockaddr_in6);
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(address->port);
        std::memcpy(&in4->sin_addr, address->bytes.data(), 4);
        length = sizeof(sockaddr_in);
    }
    // Non-blocking, so connect returns at once with EINPROGRESS and the wait is bounded by poll
    // instead of the kernel's much longer connect timeout.
    clients::UniqueFd fd(
        ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd ready{fd.get(), POLLOUT, 0};
    int polled;
    // A signal can interrupt poll before anything is known about the connection, so EINTR starts
    // the wait again. After the loop, 0 means the limit passed and a negative value means a real
    // error.
    do {
        polled = ::poll(&ready, 1, static_cast<int>(probe_limit_ms));
    } while (polled < 0 && errno == EINTR);
    if (polled <= 0) return false;
    int error = 0;
    socklen_t size = sizeof error;
    // Writable only says that the attempt has ended. A refused connection also wakes poll, and
    // SO_ERROR is what tells the two apart: 0 when connected, ECONNREFUSED and the like otherwise.
    return ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// State shared by the libcurl callbacks and probe_health. A callback that stops the transfer
// surfaces only as a generic curl error, so the flags keep the reason for it.
struct Probe {
    CURL* curl = nullptr;
    bool headers_done = false;
    bool refused = false;  // status or declared length not those of a health answer
    bool oversized = false;
    std::string body;

    // Called for each header line. Nothing is judged until the blank line that ends the headers,
    // when status and length are known; returning 0 there aborts the transfer before the body is
    // read. A 200 declaring 1024 bytes goes on, one declaring 1025 is refused.
    static size_t on_header(char* data, size_t size, size_t count, void* self) {
        auto* probe = static_cast<Probe*>(self);
        std::string_view line(data, size * count);
        if (line != "\r\n" && line != "\n") return size * count;
        long status = 0;
        curl_off_t declared = -1;
        curl_easy_getinfo(probe->curl, CURLINFO_RESPONSE_CODE, &status);
        // Stays -1 when the answer declares no length; that passes the test below and leaves the
        // size to on_body.
        curl_easy_getinfo(probe->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
        probe->headers_done = true;
        if (status < 200 || status > 299 || declared >= declared_body_limit) {
            probe->refused = true;
            return 0;
        }
        return size * count;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* self) {
        auto* probe = static_cast<Probe*>(self);
        // Tested before appending, so body never grows past 65536 bytes; returning 0 makes
        // curl_easy_perform fail.
        if (probe->body.size() + size * count > read_body_limit) {
            probe->oversized = true;
            return 0;
        }
        probe->body.append(data, size * count);
        return size * count;
    }
};

// GET /_quoravin/health of the live owner: a healthy owner answers {"status":"ok"} alone.
void probe_health(const std::string& base_url) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) throw Failure("Cannot initialize health probe");
    Probe probe;
    probe.curl = curl.get();
    auto url = base_url + "/_quoravin/health";
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http");
    // Ignores proxy settings from the environment; otherwise a proxy could answer in place of the
    // owner.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    // A redirect is judged by its own status, so a 302 is refused and not followed to some other
    // server.
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which is unsuitable in a process with
    // several threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, probe_limit_ms);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, &Probe::on_header);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &probe);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Probe::on_body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &probe);
    CURLcode result = curl_easy_perform(curl.get());
    // The order matters: a refusal in on_header also makes result an error, so it is tested first.
    // Of the remaining errors, those before the end of the headers count as an unresponsive owner,
    // later ones as a malformed answer.
    if (probe.refused) throw Failure("Installation health probe failed");
    if (result != CURLE_OK && !probe.headers_done)
        throw Failure("The live installation owner is unresponsive");
    if (result != CURLE_OK) throw Failure("Malformed installation health response");
    // Text that yields no JSON becomes null here and fails the object test. The operands are
    // ordered too: operator[] is reached only once the key is known to exist, as it would insert a
    // missing one.
    auto answer = models::json::parse_if(probe.body).value_or(nullptr);
    if (!answer.is_object() || answer.size() != 1 || !answer.contains("status") ||
        answer["status"] != "ok")
        throw Failure("Malformed installation health response");
}

// Compares characters and not a number, so leading zeros count: "000000000012" passes, "12" does
// not.
bool account_digits(const std::string& account) {
    if (account.size() != 12) return false;
    for (char c : account)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

Settings Settings::load(const models::config::Config& config) {
    tui::require_terminal();
    if (!account_digits(config.account_id))
        throw Failure("account_id must contain exactly 12 decimal digits");
    auto listen = SocketAddress::parse(config.listen);
    if (!listen) throw Failure("--tui requires listen to be an IP address and port");
    // Port 0 lets the system pick a port, and base_url, built from this address, would then not
    // lead to the server.
    if (listen->port == 0) throw Failure("--tui requires a nonzero listening port");
    Settings settings;
    settings.credentials = console::environment_credentials();
    settings.region = console::initial_region(config, console::environment_text("AWS_REGION"),
                                              console::environment_text("AWS_DEFAULT_REGION"));
    using models::config::IamEnforcement;
    // Under other modes missing credentials are let through here, and bootstrap can supply them
    // later.
    bool enforced = config.iam.enforcement == IamEnforcement::IamOnly ||
                    config.iam.enforcement == IamEnforcement::All;
    if (!settings.credentials && enforced)
        throw Failure(fmt::format("Explicit credentials required for --tui with enforced IAM; {}",
                                  set_credentials));
    settings.base_url = console::endpoint(*listen);
    return settings;
}

bool Settings::attaches(const models::config::Config& config) const {
    clients::processes::DiskPidFile pid_file((config.data_dir / "quoravin.pid").string());
    clients::processes::HostProcesses processes;
    return attaches(pid_file, processes);
}

// Live and open probes the owner, then attaches; live but closed, or open without a live owner, is
// refused; neither means own.
bool Settings::attaches(const clients::processes::PidFile& pid_file,
                        const clients::processes::Processes& processes) const {
    bool live = owner_live(pid_file, processes);
    constexpr std::string_view scheme = "http://";
    if (base_url.compare(0, scheme.size(), scheme) != 0) throw Failure("Invalid console endpoint");
    bool open = reachable(std::string_view(base_url).substr(scheme.size()));
    if (live) {
        if (!open)
            throw Failure(
                "The live installation owner is unresponsive; refusing another catalog writer");
        // Throws unless the answer is healthy, so missing credentials are reported only for an
        // owner that works.
        probe_health(base_url);
        if (!credentials)
            throw Failure(
                fmt::format("Explicit credentials required to attach to an existing server; {}",
                            set_credentials));
        return true;
    }
    if (open) throw Failure("An unrelated listener owns the configured port; refusing attachment");
    return false;
}

namespace {

constexpr auto identity_deadline = std::chrono::seconds(10);

// The caller's identity, proved within the deadline; the check runs on a thread of its own so
// that a silent server cannot hold the start past it.
std::string prove_identity(const clients::aws_http::AwsHttp& client, const std::string& region,
                           const std::string& account) {
    // Held through a shared_ptr by both threads: after a timeout this function returns while the
    // check may still write its result, which a local on this stack would not survive.
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        // Both alternatives are strings, so only the index distinguishes them; that is why the
        // values are set with emplace<0> and emplace<1>.
        std::optional<std::variant<std::string, std::string>> value;  // identity | failure
    };
    auto outcome = std::make_shared<Outcome>();
    // Captures copies, no references, because the thread can outlive the call once detached.
    std::jthread check([client, region, account, outcome](std::stop_token stop) {
        std::variant<std::string, std::string> value;
        try {
            value.emplace<0>(client.identity(region, account, stop));
        } catch (const clients::aws_http::ApiError& error) {
            value.emplace<1>(error.display());
        } catch (const std::exception& error) {
            value.emplace<1>(error.what());
        }
        std::lock_guard lock(outcome->mutex);
        outcome->value = std::move(value);
        outcome->done.notify_all();
    });
    std::unique_lock lock(outcome->mutex);
    // The predicate covers a result stored before the wait begins as well as spurious wakeups.
    if (!outcome->done.wait_for(lock, identity_deadline,
                                [&] { return outcome->value.has_value(); })) {
        lock.unlock();
        check.request_stop();
        // Without the detach, the jthread destructor would join during the throw and wait for the
        // silent server after all.
        check.detach();
        throw Failure("Identity verification deadline exceeded");
    }
    auto value = std::move(*outcome->value);
    lock.unlock();
    check.join();
    if (value.index() == 1) throw Failure(std::get<1>(value));
    return std::get<0>(value);
}

}  // namespace

void Settings::bootstrap(const Issuer& issue, models::config::IamEnforcement mode) {
    // Credentials from the environment win, and issue is then not called at all; a repeated call
    // does nothing either.
    if (credentials) return;
    try {
        auto [key_id, secret] = issue(mode);
        credentials = console::Credentials{std::move(key_id), std::move(secret), std::nullopt};
    } catch (const AwsError& error) {
        throw Failure(error.to_string());
    }
}

void Settings::run(const models::config::Config& config, bool owned, std::stop_token stop) && {
    if (!credentials)
        throw Failure(fmt::format("Explicit credentials required; {}", set_credentials));
    std::vector<std::string> regions;
    for (const auto& configured : config.regions) regions.emplace_back(configured.name());
    std::optional<clients::aws_http::AwsHttp> client;
    try {
        client = clients::aws_http::AwsHttp::create(base_url, *credentials).with_regions(regions);
    } catch (const clients::aws_http::ApiError& error) {
        throw Failure(error.display());
    }
    auto caller = prove_identity(*client, region, config.account_id);
    const auto found = std::find(regions.begin(), regions.end(), region);
    if (found == regions.end()) throw Failure("Unconfigured region");
    // Taken before regions is moved into the App below, which may leave the iterator useless. With
    // regions us-east-1 and eu-west-1, choosing eu-west-1 gives 1.
    const auto index = static_cast<std::size_t>(found - regions.begin());
    tui::state::App app(base_url, config.account_id, std::move(caller), std::move(regions), index,
                        owned);
    tui::run(std::move(app), std::move(*client), std::move(stop));
}

}  // namespace quoravin::tui_runtime
