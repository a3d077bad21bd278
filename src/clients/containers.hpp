// Containers: the host seam through which Lambda, ECS, RDS and ECR run their workloads. A
// ContainerSpec describes what to run; ContainerInfo is what the host reports back. The
// interface names no tool; implementations are shared by reference counting and safe to call
// from many threads at once. Every operation throws ClientError on failure; a missing container
// is a result (`Absent`) only for `inspect`.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clients/client_error.hpp"

namespace quoravin::clients::containers {

struct Mount {
    std::string source;
    std::string target;
    bool read_only = false;
};

struct NamedVolume {
    std::string name;
    std::string target;
};

// A registry login for one image's pull (a container definition's private registry
// credentials). The password is a secret: adapters hand it to the engine's pull without a command
// line or a log ever holding it.
struct RegistryCredentials {
    std::string username;
    std::string password;

    bool operator==(const RegistryCredentials&) const = default;
};

struct ContainerSpec {
    // A spec carrying only the label managed-by=quoravin, which every container keeps first.
    static ContainerSpec make(std::string name, std::string image) {
        ContainerSpec spec;
        spec.name = std::move(name);
        spec.image = std::move(image);
        spec.labels.emplace_back("managed-by", "quoravin");
        return spec;
    }

    std::string name;
    std::string image;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> entrypoint;
    std::vector<std::string> command;
    std::vector<std::uint16_t> ports;
    // (container port, host port)
    std::vector<std::pair<std::uint16_t, std::uint16_t>> published;
    std::vector<Mount> mounts;
    std::vector<NamedVolume> volumes;
    std::vector<std::pair<std::string, std::string>> labels;
    // (host name, address)
    std::vector<std::pair<std::string, std::string>> hosts;
    std::optional<std::string> user;
    std::optional<std::string> network;
    // MiB; the adapter refuses a limit outside 1 to 4294967295.
    std::optional<std::int64_t> memory_mb;
    std::optional<float> cpus;
    // The engine pulls the image when it lacks it. An image of the local registry is pulled with
    // the implementation's login for it; any other on a client configuration of the server's own,
    // anonymously or with `pull_credentials` when given, never with the logins of the host's user.
    // Without it only an image of the local registry is ever pulled.
    bool pull_missing = false;
    std::optional<RegistryCredentials> pull_credentials;
};

struct ContainerState {
    enum class Kind { Created, Running, Exited, Absent };
    Kind kind = Kind::Absent;
    // Meaningful for Exited only.
    std::int64_t exit_code = 0;

    static ContainerState created() { return {Kind::Created, 0}; }
    static ContainerState running() { return {Kind::Running, 0}; }
    static ContainerState exited(std::int64_t code) { return {Kind::Exited, code}; }
    static ContainerState absent() { return {Kind::Absent, 0}; }
    bool operator==(const ContainerState&) const = default;
};

struct ContainerInfo {
    ContainerState state;
    // The container id; for Absent, the reference that was asked for.
    std::string id;
    // (container port, host port), in ascending byte order of the engine's port keys.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> ports;
    std::optional<std::string> ip;
};

using Instant = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

class Containers {
  public:
    virtual ~Containers() = default;

    // Starts the container and reports it; the run makes its named volumes that do not exist,
    // each with the container's labels.
    virtual ContainerInfo run(const ContainerSpec& spec) = 0;
    virtual ContainerInfo inspect(const std::string& reference) = 0;
    // One report per reference, in their order, each as `inspect` gives it; an engine that can
    // look at several containers in one call does so. This default inspects them one by one.
    virtual std::vector<ContainerInfo> inspect_all(const std::vector<std::string>& references);
    virtual void start(const std::string& reference) = 0;
    virtual void stop(const std::string& reference) = 0;
    virtual void remove(const std::string& reference) = 0;
    // The container's standard output, trimmed; with `since`, at least what it wrote from then
    // on (possibly more).
    virtual std::string logs(const std::string& reference,
                             std::optional<Instant> since = std::nullopt) = 0;
    // The same output with every line led by the time the engine received it, in RFC 3339
    // with nanoseconds, and one space ("2024-01-02T03:04:05.000000006Z text"); with `since`, at
    // least the lines of that time and later (possibly more). An engine that keeps no times
    // throws ClientError.
    virtual std::string timed_logs(const std::string& reference,
                                   std::optional<Instant> since = std::nullopt);
    virtual void remove_volume(const std::string& name) = 0;
    // Runs the command inside the running container with its standard input closed and waits
    // for it; its standard output, trimmed.
    virtual std::string exec(const std::string& reference,
                             const std::vector<std::string>& command) = 0;
    // The same with `input` written to the command's standard input, which then ends: the way
    // to hand a command a secret that must not be on a command line.
    virtual std::string exec(const std::string& reference, const std::vector<std::string>& command,
                             const std::string& input) = 0;
    // The ids of every container, running or not, that carries the label key=value.
    virtual std::vector<std::string> labelled(const std::string& key, const std::string& value) = 0;
    // The names of every named volume that carries the label key=value.
    virtual std::vector<std::string> volumes_labelled(const std::string& key,
                                                      const std::string& value) = 0;
};

// ForwardingContainers: an engine that passes every operation to another one, so that a
// decorator derives from it and overrides only what it changes. Shares the wrapped engine by
// reference counting; as safe to call from many threads as that engine.
class ForwardingContainers : public Containers {
  public:
    explicit ForwardingContainers(std::shared_ptr<Containers> inner) : inner_(std::move(inner)) {}

    ContainerInfo run(const ContainerSpec& spec) override { return inner_->run(spec); }
    ContainerInfo inspect(const std::string& reference) override {
        return inner_->inspect(reference);
    }
    std::vector<ContainerInfo> inspect_all(const std::vector<std::string>& references) override {
        return inner_->inspect_all(references);
    }
    void start(const std::string& reference) override { inner_->start(reference); }
    void stop(const std::string& reference) override { inner_->stop(reference); }
    void remove(const std::string& reference) override { inner_->remove(reference); }
    std::string logs(const std::string& reference,
                     std::optional<Instant> since = std::nullopt) override {
        return inner_->logs(reference, since);
    }
    std::string timed_logs(const std::string& reference,
                           std::optional<Instant> since = std::nullopt) override {
        return inner_->timed_logs(reference, since);
    }
    void remove_volume(const std::string& name) override { inner_->remove_volume(name); }
    std::string exec(const std::string& reference,
                     const std::vector<std::string>& command) override {
        return inner_->exec(reference, command);
    }
    std::string exec(const std::string& reference, const std::vector<std::string>& command,
                     const std::string& input) override {
        return inner_->exec(reference, command, input);
    }
    std::vector<std::string> labelled(const std::string& key, const std::string& value) override {
        return inner_->labelled(key, value);
    }
    std::vector<std::string> volumes_labelled(const std::string& key,
                                              const std::string& value) override {
        return inner_->volumes_labelled(key, value);
    }

  protected:
    const std::shared_ptr<Containers> inner_;
};

inline std::vector<ContainerInfo> Containers::inspect_all(
    const std::vector<std::string>& references) {
    std::vector<ContainerInfo> infos;
    infos.reserve(references.size());
    for (const auto& reference : references) infos.push_back(inspect(reference));
    return infos;
}

inline std::string Containers::timed_logs(const std::string&, std::optional<Instant>) {
    throw ClientError("this container engine keeps no log times");
}

}  // namespace quoravin::clients::containers
