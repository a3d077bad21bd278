#include "lambda_runtime/runtime.hpp"

#include <signal.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "lambda_runtime/peers.hpp"
#include "models/hex.hpp"
#include "models/lambda/arns.hpp"
#include "models/lambda/packed_environment.hpp"
#include "models/lambda/runtime_token.hpp"
#include "models/uuid.hpp"

namespace quoravin::lambda_runtime {
namespace {

namespace packed_environment = models::lambda::packed_environment;
namespace runtime_token = models::lambda::runtime_token;

using Clock = std::chrono::steady_clock;

constexpr std::string_view invocations_path = "/2015-03-31/functions/function/invocations";
constexpr std::string_view api_prefix = "/2018-06-01/runtime/";
// A bootstrap killed at a time-out is waited for this long before the answer goes out.
constexpr auto reap_wait = std::chrono::seconds(2);

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            models::hex::append_byte(out, byte);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string error_json(std::string_view message, std::string_view type) {
    return "{\"errorMessage\":" + json_string(message) + ",\"errorType\":" + json_string(type) + "}";
}

Reply json_reply(int status, std::string body) {
    return Reply{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

std::string new_request_id() {
    models::uuid::Bytes bytes;
    std::size_t have = 0;
    while (have < bytes.size()) {
        ssize_t got = ::getrandom(bytes.data() + have, bytes.size() - have, 0);
        if (got > 0) {
            have += static_cast<std::size_t>(got);
        } else if (errno != EINTR) {
            throw std::runtime_error("no random bytes for a request id");
        }
    }
    return models::uuid::v4(bytes);
}

std::int64_t epoch_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string utc_timestamp() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(ms));
    return text;
}

std::string two_decimals(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

double ms_since(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

std::string exit_text(int status) {
    if (WIFSIGNALED(status)) {
        std::string name = ::strsignal(WTERMSIG(status));
        for (char& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return "signal: " + name;
    }
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

unsigned number_or(const char* text, unsigned fallback) {
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    return *end == '\0' && value > 0 && value <= 86400 * 365 ? static_cast<unsigned>(value) : fallback;
}

}  // namespace

Settings settings_from(const std::vector<std::string>& words, char** environ) {
    const std::string usage = "usage: quoravin-lambda-runtime [--bootstrap PROGRAM [ARG...]] -- [HANDLER]";
    Settings settings;
    std::size_t at = 0;
    if (at < words.size() && words[at] == "--bootstrap") {
        ++at;
        while (at < words.size() && words[at] != "--") {
            settings.bootstrap.push_back(words[at++]);
        }
        if (settings.bootstrap.empty()) {
            throw std::invalid_argument(usage);
        }
    }
    if (at < words.size()) {
        if (words[at] != "--" || words.size() - at > 2) {
            throw std::invalid_argument(usage);
        }
        if (words.size() - at == 2) {
            settings.handler = words[at + 1];
        }
    }
    auto get = [](const char* name) -> const char* {
        const char* value = std::getenv(name);
        return value && *value ? value : nullptr;
    };
    // Variables whose values an env file could not carry come packed in one.
    std::vector<std::pair<std::string, std::string>> unpacked;
    const std::string packed_prefix = std::string(packed_environment::variable) + "=";
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view pair(*entry);
        if (!pair.starts_with(packed_prefix)) continue;
        auto variables = packed_environment::unpack(pair.substr(packed_prefix.size()));
        if (!variables) {
            throw std::invalid_argument(std::string(packed_environment::variable) +
                                        " is not a packed environment");
        }
        unpacked = std::move(*variables);
    }
    const std::string token_variable(runtime_token::variable);
    settings.token = get(token_variable.c_str()) ? get(token_variable.c_str()) : "";
    settings.task_root = get("LAMBDA_TASK_ROOT") ? get("LAMBDA_TASK_ROOT") : "/var/task";
    if (settings.task_root.front() != '/') {
        // The bootstrap runs in the task root, where a relative name would mean something else.
        char here[4096];
        if (::getcwd(here, sizeof here) != nullptr) {
            settings.task_root = std::string(here) + "/" + settings.task_root;
        }
    }
    if (settings.bootstrap.empty()) {
        settings.bootstrap.push_back(settings.task_root + "/bootstrap");
    }
    settings.timeout_seconds = number_or(get("AWS_LAMBDA_FUNCTION_TIMEOUT"), 3);
    settings.memory_mb = number_or(get("AWS_LAMBDA_FUNCTION_MEMORY_SIZE"), 128);
    settings.function_name = get("AWS_LAMBDA_FUNCTION_NAME") ? get("AWS_LAMBDA_FUNCTION_NAME") : "function";
    settings.function_version = get("AWS_LAMBDA_FUNCTION_VERSION") ? get("AWS_LAMBDA_FUNCTION_VERSION") : "$LATEST";
    std::string region = get("AWS_REGION") ? get("AWS_REGION") : "us-east-1";
    settings.default_arn =
        models::lambda::function_arn(region, "000000000000", settings.function_name);

    std::vector<std::pair<std::string, std::string>> added = {
        {"LAMBDA_TASK_ROOT", settings.task_root},
        {"LAMBDA_RUNTIME_DIR", get("LAMBDA_RUNTIME_DIR") ? get("LAMBDA_RUNTIME_DIR") : "/var/runtime"},
        {"AWS_LAMBDA_LOG_GROUP_NAME", "/aws/lambda/" + settings.function_name},
        {"AWS_LAMBDA_LOG_STREAM_NAME", settings.function_version + "/runtime"},
    };
    if (settings.handler) {
        added.emplace_back("_HANDLER", *settings.handler);
    }
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view pair(*entry);
        std::string_view name = pair.substr(0, pair.find('='));
        bool replaced = name == "QUORAVIN_RUNTIME_LISTEN" || name == runtime_token::variable ||
                        name == "AWS_LAMBDA_RUNTIME_API" || name == packed_environment::variable;
        for (const auto& [key, value] : added) {
            replaced = replaced || name == key;
        }
        for (const auto& [key, value] : unpacked) {
            replaced = replaced || name == key;
        }
        if (!replaced) {
            settings.environment.emplace_back(pair);
        }
    }
    for (const auto& [key, value] : unpacked) {
        settings.environment.push_back(key + "=" + value);
    }
    for (const auto& [key, value] : added) {
        settings.environment.push_back(key + "=" + value);
    }
    return settings;
}

Runtime::Runtime(Settings settings) : settings_(std::move(settings)) {}

void Runtime::start() {
    if (settings_.token.empty()) {
        throw std::runtime_error(std::string(runtime_token::variable) +
                                 " is not set: the invoke interface answers only its holder");
    }
    api_listener_ = listen_on("127.0.0.1:0");
    api_address_ = "127.0.0.1:" + std::to_string(port_of(api_listener_));
    settings_.environment.push_back("AWS_LAMBDA_RUNTIME_API=" + api_address_);
    std::unique_lock lock(mutex_);
    launch(lock);
}

void Runtime::launch(std::unique_lock<std::mutex>&) {
    Launch what;
    what.program = find_program(settings_.bootstrap.front());
    what.argv = settings_.bootstrap;
    what.env = settings_.environment;
    what.directory = settings_.task_root;
    what.output = output_.input();
    launched_ = Clock::now();
    init_ms_.reset();
    init_reported_ = false;
    init_failed_ = false;
    peak_kib_ = 0;
    ++generation_;
    pid_ = spawn(what);
    alive_ = pid_ > 0;
    if (!alive_) {
        exit_status_ = 127 << 8;
        output_.print("cannot start the bootstrap " + what.program + ": " + std::strerror(errno));
    }
    changed_.notify_all();
}

void Runtime::kill_bootstrap(std::unique_lock<std::mutex>& lock) {
    if (!alive_) {
        return;
    }
    ::kill(-pid_, SIGKILL);
    changed_.wait_for(lock, reap_wait, [&] { return !alive_; });
    if (alive_) {
        // Not reaped in time: treat it as gone, the reaper still collects it later.
        alive_ = false;
        ++generation_;
        changed_.notify_all();
    }
}

void Runtime::reaped(pid_t pid, int status) {
    std::lock_guard lock(mutex_);
    if (pid != pid_ || !alive_) {
        return;
    }
    alive_ = false;
    exit_status_ = status;
    ++generation_;
    changed_.notify_all();
}

void Runtime::stop(std::chrono::milliseconds grace) {
    std::unique_lock lock(mutex_);
    if (!alive_) {
        return;
    }
    ::kill(-pid_, SIGTERM);
    if (!changed_.wait_for(lock, grace, [&] { return !alive_; })) {
        ::kill(-pid_, SIGKILL);
    }
}

Reply Runtime::invoke(const Request& request) {
    if (request.method == "GET" && !settings_.token.empty() &&
        request.path() == "/" + settings_.token) {
        return json_reply(200, "{}");
    }
    if (request.method != "POST" || request.path() != invocations_path) {
        return json_reply(404, error_json("Not found", "ResourceNotFound"));
    }
    const auto presented = request.header(runtime_token::header);
    if (!presented || !runtime_token::presents(*presented, settings_.token)) {
        return json_reply(403,
                          error_json("The request does not carry this container's runtime token",
                                     "AccessDeniedException"));
    }
    std::unique_lock lock(mutex_);
    if (busy_) {
        return json_reply(429, error_json("Rate Exceeded.", "TooManyRequestsException"));
    }
    busy_ = true;
    Event event;
    auto sent_id = request.header("Lambda-Runtime-Aws-Request-Id");
    event.id = sent_id && !sent_id->empty() ? std::string(*sent_id) : new_request_id();
    event.body = request.body;
    auto arn = request.header("Lambda-Runtime-Invoked-Function-Arn");
    event.arn = arn && !arn->empty() ? std::string(*arn) : settings_.default_arn;
    if (auto context = request.header("Lambda-Runtime-Client-Context")) {
        event.client_context = std::string(*context);
    }
    if (auto identity = request.header("Lambda-Runtime-Cognito-Identity")) {
        event.cognito_identity = std::string(*identity);
    }
    const auto started = Clock::now();
    const auto deadline = started + std::chrono::seconds(settings_.timeout_seconds);
    event.deadline_ms = epoch_ms() + std::int64_t{settings_.timeout_seconds} * 1000;
    const std::string id = event.id;
    output_.print("START RequestId: " + id + " Version: " + settings_.function_version);

    if (alive_ && init_failed_) {
        kill_bootstrap(lock);
    }
    if (!alive_) {
        launch(lock);
    }
    event_ = std::move(event);
    delivered_ = false;
    outcome_.reset();
    changed_.notify_all();
    const unsigned generation = generation_;
    changed_.wait_until(lock, deadline, [&] { return outcome_ || generation_ != generation; });

    Reply reply;
    if (outcome_) {
        reply = json_reply(200, std::move(outcome_->body));
        if (outcome_->function_error) {
            reply.headers.emplace_back("x-amz-function-error", "Unhandled");
        }
    } else if (generation_ != generation) {
        std::string message = "RequestId: " + id + " Error: Runtime exited with error: " + exit_text(exit_status_);
        output_.print(message);
        output_.print("Runtime.ExitError");
        reply = json_reply(200, error_json(message, "Runtime.ExitError"));
        reply.headers.emplace_back("x-amz-function-error", "Unhandled");
    } else {
        if (alive_) {
            peak_kib_ = std::max(peak_kib_, peak_memory_kib(pid_));
        }
        kill_bootstrap(lock);
        std::string message = "Task timed out after " + std::to_string(settings_.timeout_seconds) + ".00 seconds";
        output_.print(utc_timestamp() + " " + id + " " + message);
        reply = json_reply(200, error_json(message, "Sandbox.Timedout"));
        reply.headers.emplace_back("x-amz-function-error", "Unhandled");
    }
    if (alive_) {
        peak_kib_ = std::max(peak_kib_, peak_memory_kib(pid_));
    }
    double duration = ms_since(delivered_ ? delivered_at_ : started);
    std::string report = "REPORT RequestId: " + id + "\tDuration: " + two_decimals(duration) +
                         " ms\tBilled Duration: " + std::to_string(std::max<long>(1, std::lround(std::ceil(duration)))) +
                         " ms\tMemory Size: " + std::to_string(settings_.memory_mb) +
                         " MB\tMax Memory Used: " + std::to_string((peak_kib_ + 1023) / 1024) + " MB";
    if (init_ms_ && !init_reported_) {
        report += "\tInit Duration: " + two_decimals(*init_ms_) + " ms";
        init_reported_ = true;
    }
    output_.print("END RequestId: " + id);
    output_.print(report);
    event_.reset();
    outcome_.reset();
    delivered_ = false;
    busy_ = false;
    return reply;
}

Reply Runtime::next(std::unique_lock<std::mutex>& lock) {
    const unsigned generation = generation_;
    if (!init_ms_ && alive_) {
        init_ms_ = ms_since(launched_);
    }
    changed_.wait(lock, [&] { return (event_ && !delivered_) || generation_ != generation; });
    if (generation_ != generation) {
        return json_reply(500, error_json("The runtime was restarted", "Runtime.Restarted"));
    }
    delivered_ = true;
    delivered_at_ = Clock::now();
    Reply reply = json_reply(200, event_->body);
    reply.headers.emplace_back("Lambda-Runtime-Aws-Request-Id", event_->id);
    reply.headers.emplace_back("Lambda-Runtime-Deadline-Ms", std::to_string(event_->deadline_ms));
    reply.headers.emplace_back("Lambda-Runtime-Invoked-Function-Arn", event_->arn);
    if (event_->client_context) {
        reply.headers.emplace_back("Lambda-Runtime-Client-Context", *event_->client_context);
    }
    if (event_->cognito_identity) {
        reply.headers.emplace_back("Lambda-Runtime-Cognito-Identity", *event_->cognito_identity);
    }
    return reply;
}

Reply Runtime::record(const std::string& id, Outcome outcome) {
    if (!busy_ || !event_ || !delivered_ || event_->id != id) {
        return json_reply(400, error_json("Invalid request ID", "InvalidRequestID"));
    }
    if (outcome_) {
        return json_reply(403, error_json("Invalid state transition", "InvalidStateTransition"));
    }
    if (alive_) {
        peak_kib_ = std::max(peak_kib_, peak_memory_kib(pid_));
    }
    outcome_ = std::move(outcome);
    changed_.notify_all();
    return json_reply(202, "{\"status\":\"OK\"}");
}

Reply Runtime::runtime_api(const Request& request) {
    std::string_view path = request.path();
    if (path.substr(0, api_prefix.size()) != api_prefix) {
        return json_reply(404, error_json("Not found", "NotFound"));
    }
    path.remove_prefix(api_prefix.size());
    std::unique_lock lock(mutex_);
    if (path == "invocation/next" && request.method == "GET") {
        return next(lock);
    }
    if (path == "init/error" && request.method == "POST") {
        init_failed_ = true;
        if (busy_ && !outcome_) {
            outcome_ = Outcome{request.body, true};
            changed_.notify_all();
        }
        return json_reply(202, "{\"status\":\"OK\"}");
    }
    constexpr std::string_view invocation = "invocation/";
    if (request.method == "POST" && path.substr(0, invocation.size()) == invocation) {
        path.remove_prefix(invocation.size());
        auto slash = path.rfind('/');
        if (slash != std::string_view::npos) {
            std::string id(path.substr(0, slash));
            std::string_view what = path.substr(slash + 1);
            if (what == "response") {
                return record(id, Outcome{request.body, false});
            }
            if (what == "error") {
                return record(id, Outcome{request.body, true});
            }
        }
    }
    return json_reply(404, error_json("Not found", "NotFound"));
}

std::optional<Reply> Runtime::runtime_api_screen(int connection) const {
    if (peer_is_visible(connection, settings_.proc)) return std::nullopt;
    return json_reply(403,
                      error_json("The Runtime API answers only the processes of this container",
                                 "AccessDeniedException"));
}

Reply Runtime::runtime_api_rejected(int status, const std::optional<Request>& head) {
    if (status != 413 || !head) {
        return json_reply(status, error_json("Malformed request", "InvalidRequest"));
    }
    std::string message = "Response payload size exceeded maximum allowed payload size (" +
                          std::to_string(max_response_bytes) + " bytes).";
    std::string_view path = head->path();
    constexpr std::string_view suffix = "/response";
    std::string prefix = std::string(api_prefix) + "invocation/";
    if (head->method == "POST" && path.size() > prefix.size() + suffix.size() &&
        path.substr(0, prefix.size()) == prefix && path.substr(path.size() - suffix.size()) == suffix) {
        std::string id(path.substr(prefix.size(), path.size() - prefix.size() - suffix.size()));
        std::unique_lock lock(mutex_);
        record(id, Outcome{error_json(message, "Function.ResponseSizeTooLarge"), true});
    }
    return json_reply(413, error_json(message, "RequestEntityTooLarge"));
}

}  // namespace quoravin::lambda_runtime
