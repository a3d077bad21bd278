// A small EC2 world for the instance tests: one VPC with a /24 subnet, its default group and a
// second group, another VPC with a group of its own, a key pair, and the instance parts built
// on a FakeMachines, a RecordingTimer, a ManualClock and a queued runner. Test-only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "models/base64.hpp"
#include "models/ec2/events.hpp"
#include "services/ec2/instances.hpp"
#include "test_support/ec2_records.hpp"
#include "test_support/fake_machines.hpp"

namespace quoravin::test_support::ec2 {

// Fills a ledger and builds an instance service on it, then lets a test drive that service and
// check the outcome in the same ledger. Launches go through the service, while the state helpers
// read and write ledger records directly, bypassing it. Members are initialised in declaration
// order, so the ledger and the doubles must stay declared ahead of the preflight, the work and the
// service built from them.
struct InstanceWorld {
    InstanceWorld()
        : ledger(std::make_shared<ledger::Ledger>()),
          machines(std::make_shared<FakeMachines>()),
          timer(std::make_shared<RecordingTimer>()),
          clock(std::make_shared<services::clock::ManualClock>()),
          jobs(std::make_shared<QueuedBackground>()),
          preflight(std::make_shared<const services::ec2::preflight::LxdPreflight>(
              "/usr/bin/lxc", std::chrono::milliseconds(300), machines)),
          work(ledger, machines, clock, timer, {}),
          instances(ledger, models::ec2::catalog::ImageCatalog({{"ami-0debian12", "quoravin/debian-12"}}, "x86_64"),
                    ec2_account, clients::machines::MachineOwner("/srv/q"), preflight, work,
                    std::make_shared<services::ids::SequentialIds>(), clock, jobs) {
        // Fills the region in a single update. The keys used here are what tests refer to, and
        // request() depends on subnet-1 being among them.
        ledger->update(east, [](ledger::Editor& e) {
            e.insert_new("vpc-1", vpc("vpc-1"));
            e.insert_new("vpc-2", vpc("vpc-2"));
            e.insert_new("subnet-1", subnet("subnet-1", "vpc-1"));
            auto web = group("sg-2", "vpc-1");
            // Replaces the name group() derives from the id, which would be "g-sg-2"; the default
            // group below is renamed likewise.
            web.name = "web";
            e.insert_new("sg-2", web);
            auto standard = group("sg-1", "vpc-1");
            standard.name = "default";
            e.insert_new("sg-1", standard);
            e.insert_new("sg-9", group("sg-9", "vpc-2"));
            // Key pairs are filed under their name, k1, and not under their id, key-1.
            e.insert_new("k1", key_pair("k1", "key-1"));
        });
    }

    // The image id has to match the one alias in the constructor's catalog, and the subnet one
    // seeded there. Security groups and key are left unset; request(2, 5) asks for at least two
    // and at most five instances.
    static models::ec2::instance::LaunchRequest request(std::int64_t min = 1, std::int64_t max = 1) {
        models::ec2::instance::LaunchRequest r;
        r.image_id = "ami-0debian12";
        r.instance_type = "t3.micro";
        r.subnet_id = "subnet-1";
        r.min_count = min;
        r.max_count = max;
        return r;
    }

    models::ec2::instance::Reservation launch(const models::ec2::instance::LaunchRequest& r) {
        return instances.launch_with_profile(east, r, std::nullopt, std::nullopt);
    }

    // Returns a copy, so changing it leaves the ledger alone until put() stores it. The id must
    // exist, because the lookup's result is dereferenced unchecked.
    ledger::Instance get(const std::string& id) const {
        return ledger->read(east, [&](const ledger::Ec2State& s) { return **s.instances.find(id); });
    }
    void put(ledger::Instance instance) {
        ledger->update(east, [&](ledger::Editor& e) {
            // Copied out first, since the id is still needed as the key when the instance is moved
            // from.
            const std::string id = instance.id;
            if (e.find<ledger::Instance>(id) != nullptr) {
                e.edit<ledger::Instance>(id) = std::move(instance);
            } else {
                e.insert_new(id, std::move(instance));
            }
        });
    }
    // Reads and writes in two separate ledger calls, so a change made to the instance in between
    // would be overwritten.
    void set_state(const std::string& id, ledger::InstanceState state) {
        auto i = get(id);
        i.state = state;
        put(std::move(i));
    }
    std::size_t instance_count() const {
        return ledger->read(east, [](const ledger::Ec2State& s) { return s.instances.size(); });
    }
    // The history as "Step Status detail" lines.
    std::vector<std::string> history(const std::string& id) const {
        std::vector<std::string> lines;
        for (const auto& e : ledger->history(east, id).events) {
            std::string line = std::string(models::ec2::events::step_name(e.step)) + " " +
                               std::string(models::ec2::events::status_name(e.status));
            // An event with no detail ends after its status, without a trailing blank.
            if (!e.detail.empty()) line += " " + e.detail;
            lines.push_back(line);
        }
        return lines;
    }

    const Region east{"us-east-1"};
    std::shared_ptr<ledger::Ledger> ledger;
    std::shared_ptr<FakeMachines> machines;
    std::shared_ptr<RecordingTimer> timer;
    std::shared_ptr<services::clock::ManualClock> clock;
    std::shared_ptr<QueuedBackground> jobs;
    std::shared_ptr<const services::ec2::preflight::LxdPreflight> preflight;
    services::ec2::machine_work::MachineWork work;
    services::ec2::instances::Instances instances;
};

}  // namespace quoravin::test_support::ec2
