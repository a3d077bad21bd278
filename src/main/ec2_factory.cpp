#include "main/ec2_factory.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <spdlog/spdlog.h>

#include "clients/launches/launch_journal.hpp"
#include "clients/lxc/lxc_cli.hpp"
#include "clients/net/free_ports.hpp"
#include "clients/ssh_keygen/ssh_keygen_cli.hpp"
#include "clients/terminals/lxc_terminals.hpp"
#include "main/catalogs.hpp"
#include "main/default_network.hpp"
#include "main/environment.hpp"
#include "main/foundation.hpp"
#include "models/failure.hpp"
#include "routes/ec2/descriptor.hpp"
#include "routes/ec2/ec2_endpoint.hpp"
#include "services/ec2/default_network.hpp"
#include "services/ec2/ec2.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/instance_profiles/component.hpp"
#include "services/observability/guest/collector.hpp"
#include "services/observability/guest/lxd_reader.hpp"

namespace quoravin {

void check_local_images(const std::map<std::string, std::string>& images) {
    for (const auto& [id, image] : images) {
        if (auto refusal = clients::lxc::image_refusal(image); !refusal.empty())
            throw Failure("ec2.images: `" + id + "` is `" + image + "`: " + refusal);
    }
}

void check_launch_journal(const clients::launches::LaunchJournal& journal) {
    std::vector<clients::launches::LaunchJournal::Entry> entries;
    try {
        entries = journal.entries();
    } catch (const clients::ClientError& error) {
        throw Failure(std::string("ec2 launch journal: ") + error.what());
    }
    for (const auto& entry : entries) {
        if (const auto* error = std::get_if<clients::ClientError>(&entry.launch)) {
            throw Failure(std::string("ec2 launch journal: ") + error->what() + " (the launch of " +
                          entry.file.stem().string() +
                          " was answered: restore the file, or move it away to start without "
                          "that instance)");
        }
    }
}

void log_recovery(const services::ec2::recovery::RecoveryReport& report) {
    std::string names = "[";
    for (const auto& name : report.adopted) {
        if (names.size() > 1) names += ", ";
        names += "\"" + name + "\"";
    }
    names += "]";
    spdlog::info("ec2 recovered instances: {}", names);
    for (const auto& failure : report.failures) {
        spdlog::warn("ec2 cannot recover machine {}: {}", failure.name, failure.error.what());
    }
}

void recover_instances(const services::ec2::Ec2& ec2) {
    const auto* recovery = ec2.machine_parts().recovery();
    if (recovery == nullptr) return;
    try {
        log_recovery(recovery->recover());
    } catch (const std::exception& error) {
        // EC2 serves on without the machines: a failure here must not close its gate for good.
        spdlog::warn("ec2 instance recovery failed: {}", error.what());
    }
}

// With `observability.ec2_logs` enabled, the guest log collector: its cursors in the catalog
// "guest-log-cursors", its reads through `lxc exec`, its passes until the process stops. Kept for
// the life of the server.
void start_guest_logs(Build& build, const std::shared_ptr<clients::machines::Machines>& machines,
                      const clients::machines::MachineOwner& owner) {
    namespace guest = services::observability::guest;
    const auto& foundation = *build.foundation;
    const auto& settings = foundation.config.observability.ec2_logs;
    if (!settings.enabled || !foundation.observability || foundation.background == nullptr) {
        return;
    }
    const std::string catalog = guest::GuestCollector::catalog;
    auto [store, log] = build.catalogs.logged(catalog);
    std::shared_ptr<guest::GuestCollector> collector;
    try {
        collector = guest::GuestCollector::create(
            settings, foundation.observability,
            std::make_shared<guest::LxdGuestReader>(foundation.config.lxc_binary, owner, machines),
            std::move(store), std::move(log), build.catalogs.name_space(catalog));
    } catch (const AwsError& error) {
        throw Failure(error.to_string());
    }
    guest::GuestCollector::start(collector, machines, owner, *foundation.background,
                                 foundation.pace);
    build.shared.keep(collector);
}

BuiltService ec2(Build& build) {
    const auto& foundation = *build.foundation;
    // EC2 makes its default network unless told not to; read first so that a bad value refuses
    // the start before anything is built.
    const bool default_network = default_network_enabled(read_environment("NO_DEFAULTS"));
    check_local_images(foundation.config.ec2.images);
    auto service = std::make_shared<services::ec2::Ec2>(
        foundation.account.as_str(), foundation.regions, foundation.config.ec2.images,
        foundation.ids, foundation.clock);
    // The profiles are IAM's; the handle keeps the directory alive.
    auto iam = build.shared.need<services::iam::directory::Iam>("IAM");
    const services::invocation::InstanceProfiles& profiles = iam->instance_profiles();
    service->with_instance_profiles(
        services::invocation::InstanceProfilesHandle(iam, &profiles));
    if (foundation.observability) service->with_observability(foundation.observability);
    // Its scratch directory is emptied here, so that no key outlives a process killed mid-call.
    service->with_ssh_keys(std::make_shared<clients::ssh_keygen::SshKeygenCli>(
        foundation.config.ec2.ssh_keygen_binary, foundation.config.data_dir / "ec2" / "keys",
        clients::ssh_keygen::SshKeygenCli::default_time_limit));
    services::ec2::MachineSettings machine_settings;
    machine_settings.lxc_binary = foundation.config.lxc_binary;
    machine_settings.probe_timeout =
        std::chrono::milliseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(
            foundation.config.ec2.lxd_probe_timeout_ms, std::numeric_limits<std::int64_t>::max())));
    machine_settings.owner = clients::machines::MachineOwner(
        std::filesystem::absolute(foundation.config.data_dir).lexically_normal().string());
    spdlog::info("ec2 machine owner: {}", machine_settings.owner.text());
    machine_settings.max_machine_jobs = foundation.config.ec2.max_machine_jobs;
    machine_settings.launches = std::make_shared<const clients::launches::LaunchJournal>(
        foundation.config.data_dir / "ec2" / "launches");
    // Before the listener answers: a damaged launch refuses the start rather than lose the
    // instance it was answered for.
    check_launch_journal(*machine_settings.launches);
    service->with_terminals(
        std::make_shared<clients::terminals::LxcTerminals>(foundation.config.lxc_binary));
    const auto owner = machine_settings.owner;
    const auto machines = std::make_shared<clients::lxc::LxcCli>(
        foundation.config.lxc_binary, foundation.config.ec2.lxd_storage_pool,
        std::make_shared<clients::net::KernelPorts>());
    service->with_machines(machines, std::move(machine_settings));
    start_guest_logs(build, machines, owner);
    // After the observer is installed, so that the network's changes publish their events, and
    // before the endpoint exists, so that no request sees the start-up without it.
    if (default_network) {
        create_default_network([&service]() {
            const auto records =
                services::ec2::default_network::DefaultNetwork(*service).create(service->regions());
            DefaultNetworkMade made{records.vpc.id, {}};
            for (const auto& subnet : records.subnets) made.subnet_ids.push_back(subnet.id);
            return made;
        });
    }
    // Not awaited by the start: EC2's calls wait for it at the ledger's gate instead (bounded, then
    // 503), so that none of them sees the host's machines half adopted.
    if (foundation.background != nullptr && service->machine_parts().recovery() != nullptr) {
        service->ledger()->recovery().close();
        std::weak_ptr<const services::ec2::Ec2> weak = service;
        foundation.background->submit([weak]() {
            const auto ec2 = weak.lock();
            if (!ec2) return;
            ec2->ledger()->recovery().load(
                std::chrono::milliseconds(0), [&] { recover_instances(*ec2); }, nullptr);
        });
    }
    build.shared.keep(service);
    return {std::string(routes::ec2::name), std::make_shared<routes::ec2::Ec2Endpoint>(service)};
}

}  // namespace quoravin
