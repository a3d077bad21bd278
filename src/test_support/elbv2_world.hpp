// Test helper: an Elbv2 service over an EC2 ledger holding the default network of us-east-1
// (three subnets in zones a, b, c), a second VPC there with one subnet, and a VPC with two
// subnets in us-west-2; plus a certificate source that records its calls and fails on demand.
// Included only by tests; each test builds its own world.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "services/clock/clock.hpp"
#include "services/ec2/default_network.hpp"
#include "services/ec2/ec2.hpp"
#include "services/ec2/networks.hpp"
#include "services/ec2/vpcs.hpp"
#include "services/elbv2/components.hpp"
#include "services/elbv2/elbv2.hpp"
#include "services/ids/id_source.hpp"
#include "services/invocation/certificate_source.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::test_support {

// Certificates "arn:aws:acm:{region}:123456789012:certificate/{name}" of the names it knows.
class RecordingCertificates final : public services::invocation::CertificateSource {
  public:
    // `names` are bare certificate names, not ARNs; `check` builds the full ARN from each one for
    // the region of the call.
    explicit RecordingCertificates(std::set<std::string> names) : names_(std::move(names)) {}

    static std::string arn(const std::string& name, const std::string& region = "us-east-1") {
        // `arn("one")` gives "arn:aws:acm:us-east-1:123456789012:certificate/one"; pass the region
        // for a certificate elsewhere, since `check` compares the whole text.
        return "arn:aws:acm:" + region + ":123456789012:certificate/" + name;
    }

    void attach(const models::region::Region& region, std::string_view certificate_arn,
                std::string_view resource_arn) override {
        // The sleep comes before the lock, so slowed calls on several threads overlap instead of
        // queueing, and `calls` and `users` still answer meanwhile.
        pause();
        std::lock_guard lock(mutex_);
        // Throws for an unknown certificate before anything is recorded, so a refused attach
        // leaves no trace in `calls_` or `users_`.
        check(region, certificate_arn);
        // Only the prefix is looked at: a bare name such as "web" is refused, while any text
        // starting with "arn:" passes.
        if (!resource_arn.starts_with("arn:")) {
            throw AwsError("ValidationException", "Certificate references must be resource ARNs",
                           400);
        }
        calls_.push_back("attach " + std::string(certificate_arn) + " " +
                         std::string(resource_arn));
        // A set, so attaching the same pair twice adds two entries to `calls_` but one user.
        users_[std::string(certificate_arn)].insert(std::string(resource_arn));
    }
    void detach(const models::region::Region& region, std::string_view certificate_arn,
                std::string_view resource_arn) override {
        pause();
        std::lock_guard lock(mutex_);
        check(region, certificate_arn);
        // Thrown ahead of the recording: a failed detach is absent from `calls_` and the resource
        // stays among the users. The ARN is never taken out of `failing_detach_`, so every later
        // detach of it fails too.
        if (failing_detach_.contains(std::string(certificate_arn))) {
            throw AwsError::internal("certificate catalog not saved");
        }
        calls_.push_back("detach " + std::string(certificate_arn) + " " +
                         std::string(resource_arn));
        const auto found = users_.find(std::string(certificate_arn));
        // Detaching a certificate that nothing uses is still recorded above, then ends quietly.
        if (found == users_.end()) return;
        found->second.erase(std::string(resource_arn));
        // Drops the certificate with its last user, so `users()` holds no empty sets and equals an
        // empty map once everything is detached.
        if (found->second.empty()) users_.erase(found);
    }
    models::acm::CertificateMaterial tls_material(const models::region::Region&,
                                                  std::string_view) const override {
        throw AwsError::internal("no material in tests");
    }

    // Detaching the certificate fails from now on.
    void fail_detach(const std::string& certificate_arn) {
        std::lock_guard lock(mutex_);
        failing_detach_.insert(certificate_arn);
    }
    // Every call sleeps this long first (outside the source's own lock).
    void slow_down(std::chrono::milliseconds delay) { delay_ = delay; }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Certificate ARN → the resources using it.
    std::map<std::string, std::set<std::string>> users() const {
        std::lock_guard lock(mutex_);
        return users_;
    }

  private:
    void pause() const {
        if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
    }
    void check(const models::region::Region& region, std::string_view certificate_arn) const {
        for (const auto& name : names_) {
            // The region of the call is part of the comparison: the us-east-1 ARN of "one" is
            // refused when used from us-west-2, although the name is known.
            if (certificate_arn == arn(name, region.name())) return;
        }
        throw AwsError("ResourceNotFoundException", "Certificate does not exist in this region",
                       400);
    }

    std::set<std::string> names_;
    std::chrono::milliseconds delay_{0};
    // Guards the three collections below; mutable because the const snapshots lock it as well.
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::set<std::string> failing_detach_;
    std::map<std::string, std::set<std::string>> users_;
};

// Members are initialised in the order they are declared, and later ones use earlier ones: the
// regions and clock go into `ec2`, and `ec2` into `elbv2`. Moving a field up or down can therefore
// hand over an object not yet built. The constructor body runs after all of them and fills in the
// networks.
struct Elbv2World {
    static constexpr std::uint16_t http_port = 4566;
    static constexpr std::uint16_t tls_port = 4443;

    Elbv2World() {
        // Gives the VPC and subnets that `group` and `balancer` use by default; the subnets keep
        // the order in which they were created.
        const auto made = services::ec2::default_network::DefaultNetwork(*ec2).create(regions);
        vpc = made.vpc.id;
        for (const auto& subnet : made.subnets) subnets.push_back(subnet.id);
        const services::ec2::default_network::DefaultNetwork network(*ec2);
        other_vpc = ec2->vpcs().record(east, "10.9.0.0/16", "default", {}, false).id;
        other_subnet = network.subnet(east, other_vpc, "us-east-1c", "10.9.0.0/24").id;
        west_vpc = ec2->vpcs().record(west, "10.8.0.0/16", "default", {}, false).id;
        // The two ranges, 10.8.0.x and 10.8.1.x, do not overlap and sit in different zones.
        west_subnets = {network.subnet(west, west_vpc, "us-west-2a", "10.8.0.0/24").id,
                        network.subnet(west, west_vpc, "us-west-2b", "10.8.1.0/24").id};
    }

    // The service with HTTPS listeners over `certificates`.
    void with_tls() { elbv2->with_tls(tls_port, certificates); }

    // Takes the first two default subnets, which the constructor must have filled; the third stays
    // free for tests that change the subnets.
    models::elbv2::LoadBalancer balancer(const std::string& name = "web") {
        return elbv2->balancers().create(east, name, {subnets[0], subnets[1]});
    }
    // Placed in the same VPC as the subnets of `balancer`, so the two can be joined by `listener`.
    models::elbv2::TargetGroup group(const std::string& name = "api") {
        return elbv2->target_groups().create(east, name, vpc, 8081, {});
    }
    // Both arguments are plain strings, so swapping them compiles; the balancer comes first. The
    // port is the HTTP one given to the service when it was built.
    models::elbv2::Listener listener(const std::string& balancer_arn,
                                     const std::string& group_arn) {
        return elbv2->listeners().create(east, balancer_arn, group_arn, http_port);
    }

    const models::region::Region east{"us-east-1"};
    const models::region::Region west{"us-west-2"};
    const models::region::RegionCatalog regions{{east, west}};
    // Shared by `ec2` and `elbv2`, so moving it changes the time for both.
    std::shared_ptr<services::clock::ManualClock> clock =
        std::make_shared<services::clock::ManualClock>();
    std::shared_ptr<services::ids::SequentialIds> ids =
        std::make_shared<services::ids::SequentialIds>();
    // The ledger has an ID source of its own, so the networks made in the constructor use up none
    // of the IDs in `ids`, which the load balancer service draws on.
    std::shared_ptr<services::ec2::Ec2> ec2 = std::make_shared<services::ec2::Ec2>(
        "123456789012", regions, std::map<std::string, std::string>{},
        std::make_shared<services::ids::SequentialIds>(), clock);
    // Knows "one" and "two" only, and is not connected to the service until `with_tls`.
    std::shared_ptr<RecordingCertificates> certificates =
        std::make_shared<RecordingCertificates>(std::set<std::string>{"one", "two"});
    std::shared_ptr<services::elbv2::Elbv2> elbv2 = std::make_shared<services::elbv2::Elbv2>(
        "123456789012", ids, clock, std::make_shared<services::ec2::Networks>(ec2), http_port);
    std::string vpc, other_vpc, other_subnet, west_vpc;
    std::vector<std::string> subnets, west_subnets;
};

// The refusals that ELBv2's operations give, for its tests: a resource error (`code`, "Resource
// not found") and a "ValidationError" with its message, both 400.
namespace elbv2_refusals {

using test_support::Refusal;
using test_support::refusal_of;

inline Refusal resource(const std::string& code) { return {code, "Resource not found", 400}; }
inline Refusal invalid(const std::string& message) { return {"ValidationError", message, 400}; }

}  // namespace elbv2_refusals

}  // namespace quoravin::test_support
