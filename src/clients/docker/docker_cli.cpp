#include "clients/docker/docker_cli.hpp"

#include <charconv>
#include <cstdio>
#include <optional>

#include "models/json/reader.hpp"
#include "models/utf8.hpp"

namespace quoravin::clients::docker {
namespace {

using containers::ContainerState;
using containers::NamedVolume;

// Where `docker run` reads the env file from: the pipe on its standard input.
constexpr const char* env_file_path = "/dev/stdin";

// Why docker's env file reader would not give the variable back unchanged; empty when it would.
// (It takes a line without "=" for a name to copy from the client's environment, skips lines
// that begin with "#" after leading white space, splits at the first "=" and drops a carriage
// return before the line feed.)
std::string_view unfit_for_env_file(std::string_view name, std::string_view value) {
    if (name.empty()) return "the name is empty";
    if (name.front() == '#') return "the name begins with '#'";
    for (unsigned char c : name)
        if (c <= ' ' || c > '~' || c == '=')
            return "the name holds a character other than printable ASCII or '='";
    if (value.find('\n') != std::string_view::npos) return "the value holds a line feed";
    if (value.find('\0') != std::string_view::npos) return "the value holds a NUL";
    if (value.ends_with('\r')) return "the value ends in a carriage return";
    if (!models::utf8::valid(value)) return "the value is not UTF-8";
    return {};
}

std::string shortest(float value) {
    char text[32];
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::optional<std::uint16_t> port_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint16_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Calls the end of a pull's credentials once the pull is over, however it ends.
struct Ending {
    explicit Ending(std::function<void()> what) : end(std::move(what)) {}
    Ending(const Ending&) = delete;
    Ending& operator=(const Ending&) = delete;
    ~Ending() {
        if (end) end();
    }

    std::function<void()> end;
};

bool is_conflict(const ClientError& error) {
    return std::string_view(error.what()).find("Conflict") != std::string_view::npos;
}

bool is_missing(const ClientError& error) {
    return std::string_view(error.what()).find("No such") != std::string_view::npos;
}

const nlohmann::json& member(const nlohmann::json& value, const char* name) {
    static const nlohmann::json null;
    if (!value.is_object()) return null;
    auto found = value.find(name);
    return found == value.end() ? null : *found;
}

ContainerState state_of(const nlohmann::json& document) {
    const auto& state = member(document, "State");
    const auto& status = member(state, "Status");
    if (status == "running" || status == "restarting") return ContainerState::running();
    if (status == "created") return ContainerState::created();
    // The engine is deleting it (`docker rm -f` of a running container shows it so between the
    // kill and the removal, with the kill's exit code): it is going away, not exiting.
    if (status == "removing") return ContainerState::absent();
    const auto& code = member(state, "ExitCode");
    std::int64_t exit_code = 0;
    if (code.is_number_unsigned()) {
        auto value = code.get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(INT64_MAX))
            exit_code = static_cast<std::int64_t>(value);
    } else if (code.is_number_integer()) {
        exit_code = code.get<std::int64_t>();
    }
    return ContainerState::exited(exit_code);
}

}  // namespace

void refuse_nul(const std::vector<std::string>& arguments) {
    for (const auto& argument : arguments)
        if (argument.find('\0') != std::string::npos)
            throw ClientError("refusing a docker argument that holds a NUL byte");
}

void refuse_option_like(std::string_view value) {
    if (value.starts_with('-'))
        throw ClientError("refusing a docker argument that begins with '-': " + std::string(value));
}

std::vector<std::string> mount_args(const Mount& mount) {
    return {"-v", mount.source + ":" + mount.target + (mount.read_only ? ":ro" : "")};
}

// A field of a `--mount` value, which docker reads as one CSV record: in double quotes, each
// inside doubled, when it holds a separator or a quote.
std::string mount_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

// A named volume that the run itself makes, with the container's labels, when it does not exist:
// no moment passes in which the volume exists unlabelled, or is removed and made again without
// its labels by the run.
std::string volume_mount(const NamedVolume& volume,
                         const std::vector<std::pair<std::string, std::string>>& labels) {
    std::string value = "type=volume," + mount_field("source=" + volume.name) + "," +
                        mount_field("target=" + volume.target);
    for (const auto& [key, label] : labels)
        value += "," + mount_field("volume-label=" + key + "=" + label);
    return value;
}

namespace {

// `docker run`'s arguments, the image pulled when the engine lacks it only when `pulled`.
std::vector<std::string> run_arguments(const ContainerSpec& spec, bool pulled) {
    std::vector<std::string> args{"run",    "-d",     "--pull", pulled ? "missing" : "never",
                                  "--name", spec.name};
    auto add = [&](std::string option, std::string value) {
        args.push_back(std::move(option));
        args.push_back(std::move(value));
    };
    if (spec.user) add("--user", *spec.user);
    for (const auto& [key, value] : spec.labels) add("--label", key + "=" + value);
    if (!spec.env.empty()) add("--env-file", env_file_path);
    for (const auto& [host, address] : spec.hosts) add("--add-host", host + ":" + address);
    if (spec.network) add("--network", *spec.network);
    for (auto port : spec.ports) add("-p", "127.0.0.1::" + std::to_string(port));
    for (const auto& [container, host] : spec.published)
        add("-p", "127.0.0.1:" + std::to_string(host) + ":" + std::to_string(container));
    for (const auto& mount : spec.mounts) {
        auto pair = mount_args(mount);
        args.insert(args.end(), pair.begin(), pair.end());
    }
    for (const auto& volume : spec.volumes) add("--mount", volume_mount(volume, spec.labels));
    if (spec.memory_mb) {
        if (*spec.memory_mb < 1 || *spec.memory_mb > std::int64_t{4294967295})
            throw ClientError("invalid memory limit " + std::to_string(*spec.memory_mb));
        add("--memory", std::to_string(*spec.memory_mb) + "m");
    }
    if (spec.cpus) add("--cpus", shortest(*spec.cpus));
    if (!spec.entrypoint.empty()) add("--entrypoint", spec.entrypoint.front());
    args.push_back(spec.image);
    if (!spec.entrypoint.empty())
        args.insert(args.end(), spec.entrypoint.begin() + 1, spec.entrypoint.end());
    args.insert(args.end(), spec.command.begin(), spec.command.end());
    return args;
}

}  // namespace

std::vector<std::string> run_args(const ContainerSpec& spec, std::string_view pull_prefix) {
    const bool local = !pull_prefix.empty() && spec.image.starts_with(pull_prefix);
    return run_arguments(spec, local || spec.pull_missing);
}

std::string env_file(const ContainerSpec& spec) {
    std::string text;
    for (const auto& [name, value] : spec.env) {
        if (auto reason = unfit_for_env_file(name, value); !reason.empty()) {
            // The name only: a value may be a secret.
            std::string shown = models::utf8::make_valid(name);
            throw ClientError("cannot pass the environment variable \"" + shown +
                              "\" to a container: " + std::string(reason));
        }
        text.append(name).append("=").append(value).append("\n");
    }
    return text;
}

namespace {

nlohmann::json parsed_inspect(std::string_view output) {
    try {
        return models::json::parse(output);
    } catch (const models::json::SyntaxError& error) {
        throw ClientError(std::string("bad docker inspect output: ") + error.what());
    }
}

ContainerInfo info_of(const nlohmann::json& document, const std::string& reference) {
    ContainerInfo info;
    const auto& id = member(document, "Id");
    info.id = id.is_string() ? id.get<std::string>() : reference;
    info.state = state_of(document);
    const auto& settings = member(document, "NetworkSettings");
    const auto& ports = member(settings, "Ports");
    if (ports.is_object()) {
        // Object members come out in ascending byte order of their keys.
        for (const auto& [key, value] : ports.items()) {
            auto container = port_number(std::string_view(key).substr(0, key.find('/')));
            if (!container || !value.is_array() || value.empty()) continue;
            const auto& host_port = member(value.front(), "HostPort");
            if (!host_port.is_string()) continue;
            auto host = port_number(host_port.get_ref<const std::string&>());
            if (host) info.ports.emplace_back(*container, *host);
        }
    }
    const auto& networks = member(settings, "Networks");
    if (networks.is_object()) {
        for (const auto& [name, network] : networks.items()) {
            const auto& address = member(network, "IPAddress");
            if (address.is_string() && !address.get_ref<const std::string&>().empty()) {
                info.ip = address.get<std::string>();
                break;
            }
        }
    }
    return info;
}

}  // namespace

ContainerInfo parse_inspect(std::string_view output, const std::string& reference) {
    auto parsed = parsed_inspect(output);
    static const nlohmann::json null;
    const auto& document = parsed.is_array() && !parsed.empty() ? parsed.front() : null;
    return info_of(document, reference);
}

std::vector<ContainerInfo> parse_inspect_all(std::string_view output,
                                             const std::vector<std::string>& references) {
    auto parsed = parsed_inspect(output);
    if (!parsed.is_array() || parsed.size() != references.size())
        throw ClientError("bad docker inspect output: " + std::to_string(references.size()) +
                          " containers asked, another number reported");
    std::vector<ContainerInfo> infos;
    infos.reserve(references.size());
    for (std::size_t i = 0; i < references.size(); ++i)
        infos.push_back(info_of(parsed[i], references[i]));
    return infos;
}

void DockerCli::pull_missing(const std::string& image) {
    try {
        shell_.run({"image", "inspect", "--format", "{{.Id}}", image});
        return;
    } catch (const ClientError&) {
        // Not there yet: pulled below.
    }
    auto credentials = login_();
    const Ending ending{std::move(credentials.end)};
    const std::vector<std::string> args{"pull", "--quiet", image};
    (void)Shell::output(
        shell_.program(), args,
        shell_.run_capture(args, RunSetting{std::nullopt, credentials.environment}));
}

ContainerInfo DockerCli::run(const ContainerSpec& spec) {
    refuse_option_like(spec.name);
    refuse_option_like(spec.image);
    if (spec.network) refuse_option_like(*spec.network);
    if (spec.user) refuse_option_like(*spec.user);
    for (const auto& volume : spec.volumes) refuse_option_like(volume.name);
    const auto environment = env_file(spec);
    const bool local = !pull_prefix_.empty() && spec.image.starts_with(pull_prefix_);
    const bool logged_in = login_ && local;
    // A local registry's image is pulled with the login first, never by the run without it; any
    // other pull is the run's, on the client configuration `outside_` gives, or none at all.
    const bool pulled = !logged_in && outside_ && (local || spec.pull_missing);
    auto args = run_arguments(spec, pulled);
    refuse_nul(args);
    if (logged_in) pull_missing(spec.image);
    PullCredentials pulling;
    if (pulled) pulling = outside_(spec.pull_credentials);
    const Ending ending{std::move(pulling.end)};
    for (const auto& entry : pulling.environment) {
        // It would reach the client cut short; the entry is never shown, it may be a secret.
        if (entry.find('\0') != std::string::npos)
            throw ClientError("refusing a pull whose registry credentials hold a NUL byte");
    }
    const RunSetting setting{std::nullopt, std::move(pulling.environment)};

    auto run_once = [&] {
        const auto input =
            spec.env.empty() ? std::nullopt : std::optional<std::string_view>(environment);
        return Shell::output(shell_.program(), args, shell_.run_capture(args, setting, input));
    };
    std::string id;
    try {
        id = run_once();
    } catch (const ClientError& error) {
        if (!is_conflict(error)) throw;
        // A run that created but did not start, or a removal that failed, left the name taken.
        try {
            shell_.run({"rm", "-f", spec.name});
        } catch (const ClientError&) {
        }
        id = run_once();
    }
    return inspect(id);
}

ContainerInfo DockerCli::inspect(const std::string& reference) {
    refuse_option_like(reference);
    std::string output;
    try {
        output = shell_.run({"inspect", reference});
    } catch (const ClientError& error) {
        if (!is_missing(error)) throw;
        return ContainerInfo{containers::ContainerState::absent(), reference, {}, std::nullopt};
    }
    return parse_inspect(output, reference);
}

std::vector<ContainerInfo> DockerCli::inspect_all(const std::vector<std::string>& references) {
    if (references.empty()) return {};
    std::vector<std::string> args{"inspect"};
    for (const auto& reference : references) {
        refuse_option_like(reference);
        args.push_back(reference);
    }
    refuse_nul(args);
    std::string output;
    try {
        output = shell_.run(args);
    } catch (const ClientError& error) {
        if (!is_missing(error)) throw;
        // docker reports the others but fails the whole call: ask for each alone.
        return Containers::inspect_all(references);
    }
    return parse_inspect_all(output, references);
}

void DockerCli::start(const std::string& reference) {
    refuse_option_like(reference);
    shell_.run({"start", reference});
}

void DockerCli::stop(const std::string& reference) {
    refuse_option_like(reference);
    shell_.run({"stop", reference});
}

void DockerCli::remove(const std::string& reference) {
    refuse_option_like(reference);
    shell_.run({"rm", "-f", reference});
}

namespace {

// "docker logs" with the options, then "--since {seconds}.{nanoseconds}" when asked, then the
// container.
std::vector<std::string> logs_args(const std::string& reference,
                                   std::optional<containers::Instant> since,
                                   std::vector<std::string> args) {
    if (since) {
        auto nanos = since->time_since_epoch().count();
        auto seconds = nanos / 1'000'000'000;
        auto fraction = nanos % 1'000'000'000;
        if (fraction < 0) {
            fraction += 1'000'000'000;
            seconds -= 1;
        }
        char text[40];
        std::snprintf(text, sizeof text, "%lld.%09lld", static_cast<long long>(seconds),
                      static_cast<long long>(fraction));
        args.push_back("--since");
        args.push_back(text);
    }
    args.push_back(reference);
    return args;
}

}  // namespace

std::string DockerCli::logs(const std::string& reference, std::optional<Instant> since) {
    refuse_option_like(reference);
    return shell_.run(logs_args(reference, since, {"logs"}));
}

std::string DockerCli::timed_logs(const std::string& reference, std::optional<Instant> since) {
    refuse_option_like(reference);
    return shell_.run(logs_args(reference, since, {"logs", "--timestamps"}));
}

void DockerCli::remove_volume(const std::string& name) {
    refuse_option_like(name);
    shell_.run({"volume", "rm", name});
}

std::string DockerCli::exec(const std::string& reference, const std::vector<std::string>& command) {
    refuse_option_like(reference);
    std::vector<std::string> args{"exec", reference};
    args.insert(args.end(), command.begin(), command.end());
    refuse_nul(args);
    return shell_.run(args);
}

std::string DockerCli::exec(const std::string& reference, const std::vector<std::string>& command,
                            const std::string& input) {
    refuse_option_like(reference);
    std::vector<std::string> args{"exec", "-i", reference};
    args.insert(args.end(), command.begin(), command.end());
    refuse_nul(args);
    return shell_.run_with_input(args, input);
}

namespace {

// The non-empty lines of a listing, trimmed.
std::vector<std::string> listed(const std::string& output) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < output.size()) {
        auto end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        auto line = lossy_trimmed(std::string_view(output).substr(at, end - at));
        if (!line.empty()) lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

}  // namespace

std::vector<std::string> DockerCli::labelled(const std::string& key, const std::string& value) {
    return listed(
        shell_.run({"ps", "-a", "-q", "--no-trunc", "--filter", "label=" + key + "=" + value}));
}

std::vector<std::string> DockerCli::volumes_labelled(const std::string& key,
                                                     const std::string& value) {
    auto args =
        std::vector<std::string>{"volume", "ls", "-q", "--filter", "label=" + key + "=" + value};
    refuse_nul(args);
    return listed(shell_.run(args));
}

}  // namespace quoravin::clients::docker
