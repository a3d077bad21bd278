// DockerCli: the Containers implementation that drives the `docker` command-line client, and the
// only code that knows its command lines. Holds one Shell and nothing else, so it is safe to call
// from many threads at once; docker orders concurrent operations on one container.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/containers.hpp"
#include "clients/shell.hpp"

namespace quoravin::clients::docker {

using containers::ContainerInfo;
using containers::ContainerSpec;
using containers::Instant;
using containers::Mount;

// Credentials for one pull from the local registry: environment entries ("NAME=value") for the
// docker client of that pull, and what ends them (may be empty) once it is over.
struct PullCredentials {
    std::vector<std::string> environment;
    std::function<void()> end;
};
using PullLogin = std::function<PullCredentials()>;
// The docker client's environment for a pull of an image outside the local registry: a client
// configuration of the server's own, which holds no login (so neither the host user's
// ~/.docker nor a DOCKER_CONFIG of the server's environment is ever read for a pull), with the
// container's registry credentials when it names some (none: the pull is anonymous).
using OutsidePull =
    std::function<PullCredentials(const std::optional<containers::RegistryCredentials>&)>;

class DockerCli final : public containers::Containers {
  public:
    // The docker child sees the base environment and the DOCKER_* variables only; the
    // container's environment reaches docker on its standard input (`env_file`), so no value
    // is on a command line or in the client's own environment.
    explicit DockerCli(std::string docker_binary,
                       std::chrono::milliseconds time_limit = Shell::default_time_limit)
        : shell_(std::move(docker_binary), "DOCKER_", time_limit) {}
    // Images whose reference begins with `pull_prefix` (the local registry, "localhost:{port}/")
    // are pulled when the engine lacks them; no other image is pulled unless its container asks
    // (`pull_missing`). With `login`, a local registry's image is pulled by a `docker pull` of its
    // own, whose client gets the environment the login gives (the registry's credentials reach
    // it there, never on a command line), and run without a pull; the login's end is called once
    // that pull is over. Every other pull is the run's own, its client in the environment that
    // `outside` gives for the container's credentials, ended once the run is over; without
    // `outside` no such image is pulled, so no pull ever runs on the docker client's own
    // configuration.
    DockerCli(std::string docker_binary, std::string pull_prefix, PullLogin login = {},
              OutsidePull outside = {})
        : shell_(std::move(docker_binary), "DOCKER_", Shell::default_time_limit),
          pull_prefix_(std::move(pull_prefix)),
          login_(std::move(login)),
          outside_(std::move(outside)) {}

    ContainerInfo run(const ContainerSpec& spec) override;
    ContainerInfo inspect(const std::string& reference) override;
    // One `docker inspect` of all the references; when one of them is missing, each is
    // inspected alone.
    std::vector<ContainerInfo> inspect_all(const std::vector<std::string>& references) override;
    void start(const std::string& reference) override;
    void stop(const std::string& reference) override;
    void remove(const std::string& reference) override;
    std::string logs(const std::string& reference,
                     std::optional<Instant> since = std::nullopt) override;
    std::string timed_logs(const std::string& reference,
                           std::optional<Instant> since = std::nullopt) override;
    void remove_volume(const std::string& name) override;
    std::string exec(const std::string& reference,
                     const std::vector<std::string>& command) override;
    // `docker exec -i`, with `input` on the command's standard input.
    std::string exec(const std::string& reference, const std::vector<std::string>& command,
                     const std::string& input) override;
    std::vector<std::string> labelled(const std::string& key, const std::string& value) override;
    std::vector<std::string> volumes_labelled(const std::string& key,
                                              const std::string& value) override;

  private:
    // Pulls `image` with the login when the engine lacks it.
    void pull_missing(const std::string& image);

    Shell shell_;
    std::string pull_prefix_;
    PullLogin login_;
    OutsidePull outside_;
};

// "-v" and the mount's text.
std::vector<std::string> mount_args(const Mount& mount);
// The whole argument list of `docker run` for a container. No environment value is in it: with
// any environment it reads "--env-file /dev/stdin", and `env_file` is what to feed it. The image
// is pulled ("--pull missing") only when `pull_prefix` is not empty and begins its reference, or
// when the container asks for it (`pull_missing`); otherwise "--pull never" (DockerCli::run
// pulls only with a client configuration of its own, and says "never" without one). Throws
// ClientError "invalid memory limit {n}" for a memory limit outside 1 to 4294967295 MiB.
std::vector<std::string> run_args(const ContainerSpec& spec, std::string_view pull_prefix = {});
// The container's environment as docker reads an env file: one "NAME=value" line per pair, in
// order. Throws ClientError naming the variable (never its value) for a pair that the format
// cannot carry unchanged: a name that is empty, begins with "#" or holds anything but printable
// ASCII other than "=", or a value that is not UTF-8, holds a line feed or NUL, or ends in a
// carriage return.
std::string env_file(const ContainerSpec& spec);
// The ContainerInfo of `docker inspect` output (already trimmed) for `reference`. Throws
// ClientError "bad docker inspect output: …" when it is not JSON.
ContainerInfo parse_inspect(std::string_view output, const std::string& reference);
// The ContainerInfo of each reference from the output of one `docker inspect` of all of them
// (documents in the order asked). Throws ClientError "bad docker inspect output: …" when it is
// not JSON or holds another number of documents.
std::vector<ContainerInfo> parse_inspect_all(std::string_view output,
                                             const std::vector<std::string>& references);
// Throws ClientError when an argument holds a NUL byte, which would cut it short on its way to
// the program.
void refuse_nul(const std::vector<std::string>& arguments);
// Throws ClientError when a value that docker would read as an option begins with "-".
void refuse_option_like(std::string_view value);

}  // namespace quoravin::clients::docker
