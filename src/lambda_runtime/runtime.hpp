// The function runtime: the invoke interface that the warm pool posts events to, the Lambda
// Runtime API that the bootstrap pulls them from, and the bootstrap's lifecycle (start, restart
// after an exit or a time-out, stop). One `Runtime` per process; every member is thread-safe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lambda_runtime/connection.hpp"
#include "lambda_runtime/process.hpp"

namespace quoravin::lambda_runtime {

// Largest invoke request body, and largest function response.
constexpr std::size_t max_event_bytes = 6'291'456;
constexpr std::size_t max_response_bytes = 6'291'556;

struct Settings {
    std::vector<std::string> bootstrap;  // program and arguments
    std::optional<std::string> handler;
    std::string task_root;
    unsigned timeout_seconds = 3;
    unsigned memory_mb = 128;
    std::string function_name;
    std::string function_version;
    std::string default_arn;
    std::vector<std::string> environment;  // NAME=VALUE, as the bootstrap gets it
    // QUORAVIN_RUNTIME_TOKEN, which the runtime does not start without: every request to the
    // invoke interface must carry it in its Authorization header ("Bearer " and the token), and a
    // GET of "/" and the token answers 200, so that whoever started the runtime tells it from
    // another listener that took its port.
    std::string token;
    // Where the processes of this container are listed: only they reach the Runtime API.
    std::string proc = "/proc";
};

// Reads the settings from the command line words after the program name and from the
// environment. Throws std::invalid_argument with a usage text on a malformed command line.
Settings settings_from(const std::vector<std::string>& words, char** environ);

class Runtime {
public:
    explicit Runtime(Settings settings);
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Opens the Runtime API on 127.0.0.1 (an ephemeral port) and starts the bootstrap. Throws
    // std::runtime_error when the settings hold no token.
    void start();
    // 403 "AccessDeniedException" for an invocation without the token.
    Reply invoke(const Request& request);
    Reply runtime_api(const Request& request);
    // Nothing for a connection whose peer is a process of this container; else the 403
    // "AccessDeniedException" that answers it, whatever it asks.
    std::optional<Reply> runtime_api_screen(int connection) const;
    Reply runtime_api_rejected(int status, const std::optional<Request>& head);
    // A child ended: the bootstrap or any orphan we reaped as process 1.
    void reaped(pid_t pid, int status);
    // Ends the bootstrap's group: SIGTERM, then SIGKILL after `grace`.
    void stop(std::chrono::milliseconds grace);

    int runtime_api_listener() const { return api_listener_; }

private:
    struct Event {
        std::string id;
        std::string body;
        std::string arn;
        std::optional<std::string> client_context;
        std::optional<std::string> cognito_identity;
        std::int64_t deadline_ms = 0;
    };
    struct Outcome {
        std::string body;
        bool function_error = false;
    };

    void launch(std::unique_lock<std::mutex>& lock);
    void kill_bootstrap(std::unique_lock<std::mutex>& lock);
    Reply next(std::unique_lock<std::mutex>& lock);
    Reply record(const std::string& id, Outcome outcome);

    Settings settings_;
    OutputRelay output_;
    int api_listener_ = -1;
    std::string api_address_;

    std::mutex mutex_;
    std::condition_variable changed_;
    pid_t pid_ = -1;
    bool alive_ = false;
    int exit_status_ = 0;
    unsigned generation_ = 0;
    bool init_failed_ = false;
    std::chrono::steady_clock::time_point launched_;
    std::optional<double> init_ms_;
    bool init_reported_ = false;
    long peak_kib_ = 0;

    bool busy_ = false;
    std::optional<Event> event_;
    bool delivered_ = false;
    std::chrono::steady_clock::time_point delivered_at_;
    std::optional<Outcome> outcome_;
};

}  // namespace quoravin::lambda_runtime
