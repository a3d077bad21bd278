#include "clients/lxc/lxc_cli.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>
#include <set>

#include "models/json/reader.hpp"

namespace quoravin::clients::lxc {
namespace {

const nlohmann::json& member(const nlohmann::json& value, const char* name) {
    static const nlohmann::json null;
    if (!value.is_object()) return null;
    auto found = value.find(name);
    return found == value.end() ? null : *found;
}

nlohmann::json parse_list(std::string_view output) {
    try {
        return models::json::parse(output);
    } catch (const models::json::SyntaxError& error) {
        throw ClientError(std::string("bad lxc list output: ") + error.what());
    }
}

// LXD's instance names: letters, digits and "-", beginning with a letter, not ending with "-",
// at most 63 characters. Anything else is refused before lxc sees it, so that a name is never
// read as an option or, in `info`'s filter, as a pattern.
void check_name(const std::string& name) {
    bool fits = !name.empty() && name.size() <= 63 && name.back() != '-';
    if (fits) {
        char first = name.front();
        fits = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
    }
    for (char c : name) {
        bool allowed =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        fits = fits && allowed;
    }
    if (!fits) throw ClientError("refusing an lxc instance name: \"" + name + "\"");
}

void check_guest_file(const GuestFile& file) {
    if (!file.path.starts_with('/') || file.path.find('\0') != std::string::npos)
        throw ClientError("refusing a guest path that is not absolute: \"" + file.path + "\"");
    bool octal = file.mode.size() >= 3 && file.mode.size() <= 4;
    for (char c : file.mode) octal = octal && c >= '0' && c <= '7';
    if (!octal) throw ClientError("refusing a file mode that is not octal: \"" + file.mode + "\"");
}

}  // namespace

std::string image_refusal(std::string_view image) {
    if (image.empty()) return "the image is empty";
    if (image.starts_with('-')) return "the image begins with '-'";
    if (image.find(':') != std::string_view::npos)
        return "the image names a remote (only local images are launched)";
    return {};
}

std::vector<std::string> launch_args(const MachineSpec& spec) {
    std::vector<std::string> args{"launch", spec.image, spec.name, "--no-profiles"};
    auto set = [&](const std::string& key, const std::string& value) {
        args.emplace_back("-c");
        args.push_back(key + "=" + value);
    };
    set("user.managed-by", "quoravin");
    set("user.quoravin.owner", spec.owner.text());
    set("user.quoravin.instance", spec.record);
    if (spec.cpus) set("limits.cpu", std::to_string(*spec.cpus));
    if (spec.memory_mib) set("limits.memory", std::to_string(*spec.memory_mib) + "MiB");
    if (spec.pending_key) set(std::string(pending_key_config), *spec.pending_key);
    if (spec.address) set("user.quoravin.address", *spec.address);
    return args;
}

std::string launch_document(const MachineSpec& spec, const std::string& storage_pool,
                            std::uint16_t ssh_port) {
    nlohmann::json document = {
        {"devices",
         {{"root", {{"type", "disk"}, {"path", "/"}, {"pool", storage_pool}}},
          {"ssh",
           {{"type", "proxy"},
            {"listen", "tcp:127.0.0.1:" + std::to_string(ssh_port)},
            {"connect", "tcp:127.0.0.1:22"}}}}},
    };
    if (spec.user_data) document["config"] = {{"cloud-init.user-data", *spec.user_data}};
    // Bytes that are not UTF-8 are escaped as U+FFFD rather than refused.
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

MachineInfo machine_info(const nlohmann::json& element, const std::string& name) {
    MachineInfo info;
    info.name = name;
    const auto& status = member(element, "status");
    info.state = status.is_string() && status.get_ref<const std::string&>() == "Running"
                     ? MachineState::Running
                     : MachineState::Stopped;
    const auto& pending = member(member(element, "config"), pending_key_config.data());
    if (pending.is_string()) info.pending_key = pending.get<std::string>();
    const auto& listen = member(member(member(element, "devices"), "ssh"), "listen");
    if (listen.is_string() && listen.get_ref<const std::string&>().starts_with("tcp:"))
        info.ssh = listen.get_ref<const std::string&>().substr(4);
    const auto& eth0 = member(member(member(element, "state"), "network"), "eth0");
    const auto& addresses = member(eth0, "addresses");
    if (!addresses.is_array()) return info;
    for (const auto& entry : addresses) {
        if (member(entry, "family") != "inet" || member(entry, "scope") != "global") continue;
        const auto& address = member(entry, "address");
        if (address.is_string()) info.address = address.get<std::string>();
        break;
    }
    return info;
}

MachineInfo parse_info(std::string_view output, const std::string& name) {
    auto parsed = parse_list(output);
    if (parsed.is_array() && !parsed.empty()) return machine_info(parsed.front(), name);
    return MachineInfo{name, std::nullopt, MachineState::Missing, std::nullopt};
}

std::vector<OwnedMachine> parse_owned(std::string_view output, const MachineOwner& owner) {
    auto parsed = parse_list(output);
    if (!parsed.is_array()) throw ClientError("bad lxc list output: not a list");
    std::vector<OwnedMachine> found;
    for (const auto& element : parsed) {
        const auto& config = member(element, "config");
        const auto& owner_key = member(config, "user.quoravin.owner");
        const auto& record = member(config, "user.quoravin.instance");
        const auto& name = member(element, "name");
        if (!owner_key.is_string() || owner_key.get_ref<const std::string&>() != owner.text() ||
            !record.is_string() || !name.is_string())
            continue;
        OwnedMachine machine;
        machine.info = machine_info(element, name.get<std::string>());
        machine.record = record.get<std::string>();
        const auto& address = member(config, "user.quoravin.address");
        if (address.is_string()) machine.address = address.get<std::string>();
        const auto& requested = member(config, requested_state_config.data());
        if (requested.is_string()) machine.notes.requested_state = requested.get<std::string>();
        const auto& tags = member(config, tags_config.data());
        if (tags.is_string()) machine.notes.tags = tags.get<std::string>();
        found.push_back(std::move(machine));
    }
    return found;
}

std::vector<std::string> parse_busy(std::string_view output,
                                    const std::vector<std::string>& names) {
    nlohmann::json parsed;
    try {
        parsed = models::json::parse(output);
    } catch (const models::json::SyntaxError& error) {
        throw ClientError(std::string("bad lxc operations output: ") + error.what());
    }
    if (parsed.is_null()) return {};  // no operation at all
    if (!parsed.is_object()) throw ClientError("bad lxc operations output: not an object");
    std::set<std::string, std::less<>> held;
    const auto hold = [&](std::string_view url) {
        // "/1.0/instances/NAME", perhaps with "?project=…" after it.
        url = url.substr(0, url.find('?'));
        for (const std::string_view collection : {"/instances/", "/containers/"}) {
            const auto at = url.rfind(collection);
            if (at == std::string_view::npos) continue;
            held.emplace(url.substr(at + collection.size()));
        }
    };
    for (const auto& operations : parsed) {
        if (!operations.is_array()) continue;
        for (const auto& operation : operations) {
            const auto& state = member(operation, "status");
            if (!state.is_string()) continue;
            const auto& said = state.get_ref<const std::string&>();
            if (said != "Running" && said != "Pending" && said != "Cancelling") continue;
            const auto& resources = member(operation, "resources");
            if (!resources.is_object()) continue;
            for (const auto& urls : resources) {
                if (!urls.is_array()) continue;
                for (const auto& url : urls) {
                    if (url.is_string()) hold(url.get_ref<const std::string&>());
                }
            }
        }
    }
    std::vector<std::string> named;
    for (const auto& name : names) {
        if (held.contains(name)) named.push_back(name);
    }
    return named;
}

LxcCli::LxcCli(std::string lxc_binary, std::string storage_pool,
               std::shared_ptr<const net::FreePorts> ports, LxcLimits limits)
    : shell_(std::move(lxc_binary), std::string(environment_prefix), limits.other),
      storage_pool_(std::move(storage_pool)),
      ports_(std::move(ports)),
      limits_(limits) {}

MachineInfo LxcCli::launch(const MachineSpec& spec) {
    check_name(spec.name);
    if (auto refusal = image_refusal(spec.image); !refusal.empty())
        throw ClientError("refusing the image \"" + spec.image + "\": " + refusal);
    const auto port = ports_->free_port("127.0.0.1");
    shell_.with_time_limit(limits_.launch)
        .run_with_input(launch_args(spec), launch_document(spec, storage_pool_, port));
    return info(spec.name);
}

MachineInfo LxcCli::info(const std::string& name) {
    check_name(name);
    return parse_info(shell_.run({"list", "^" + name + "$", "--format", "json"}), name);
}

void LxcCli::start(const std::string& name) {
    check_name(name);
    shell_.run({"start", name});
}

void LxcCli::stop(const std::string& name) {
    check_name(name);
    shell_.run({"stop", name, "--force"});
}

void LxcCli::remove(const std::string& name) {
    check_name(name);
    try {
        shell_.with_time_limit(limits_.remove).run({"delete", name, "--force"});
    } catch (const ClientError& error) {
        throw_if_busy(error);
        throw;
    }
}

void LxcCli::write_file(const std::string& name, const GuestFile& file) {
    check_name(name);
    check_guest_file(file);
    shell_.run_with_input({"exec", name, "--", "sh", "-c", std::string(write_file_script), "sh",
                           file.path, file.mode},
                          file.contents);
}

void throw_if_busy(const ClientError& error) {
    // LXD refuses a change while another operation of the machine runs (a restart, a stop, a
    // delete), or when one changed the machine between the client's read and its write.
    const std::string_view said = error.what();
    for (const std::string_view busy : {"Instance is busy running", "ETag doesn't match"}) {
        if (said.find(busy) != std::string_view::npos) throw machines::MachineBusy(error.what());
    }
}

std::vector<std::string> note_args(const std::string& name, const machines::MachineNotes& notes) {
    std::vector<std::string> args{"config", "set", name};
    if (notes.requested_state) args.push_back(std::string(requested_state_config) + "=" + *notes.requested_state);
    if (notes.tags) args.push_back(std::string(tags_config) + "=" + *notes.tags);
    return args;
}

void LxcCli::note(const std::string& name, const machines::MachineNotes& notes) {
    check_name(name);
    if (!notes.requested_state && !notes.tags) return;
    try {
        shell_.run(note_args(name, notes));
    } catch (const ClientError& error) {
        throw_if_busy(error);
        throw;
    }
}

void LxcCli::key_installed(const std::string& name) {
    check_name(name);
    shell_.run({"config", "unset", name, std::string(pending_key_config)});
}

std::vector<OwnedMachine> LxcCli::owned(const MachineOwner& owner) {
    return parse_owned(shell_.run({"list", "--format", "json"}), owner);
}

std::vector<std::string> LxcCli::busy(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    return parse_busy(shell_.run({"query", "/1.0/operations?recursion=1"}), names);
}

bool LxcCli::reachable(std::chrono::milliseconds limit) {
    try {
        shell_.with_time_limit(std::max(limit, std::chrono::milliseconds(0))).run({"query", "/1.0"});
        return true;
    } catch (const CommandTimedOut&) {
        return false;
    }
}

std::string LxcCli::console_log(const std::string& name, std::size_t keep) {
    check_name(name);
    return shell_.run_tail({"console", name, "--show-log"}, keep);
}

}  // namespace quoravin::clients::lxc
