// Test doubles of ECR's collaborators: containers that report the registry running, a port
// probe that answers or not, a timer that does not sleep, and an in-memory image registry; and
// an Ecr over them. Included only by tests; the doubles are safe from several threads.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clients/client_error.hpp"
#include "clients/containers.hpp"
#include "clients/probe/probe.hpp"
#include "clients/registry/registry.hpp"
#include "clients/timer/timer.hpp"
#include "services/clock/clock.hpp"
#include "services/ecr/ecr.hpp"
#include "services/ids/id_source.hpp"
#include "test_support/quiet_containers.hpp"

namespace quoravin::test_support {

// The registry's container, running; counts the calls that touch it.
class RegistryContainers final : public QuietContainers {
  public:
    clients::containers::ContainerInfo run(const clients::containers::ContainerSpec&) override {
        ++touched;
        return {clients::containers::ContainerState::running(), "c1", {}, std::nullopt};
    }
    clients::containers::ContainerInfo inspect(const std::string&) override {
        ++touched;
        return {clients::containers::ContainerState::running(), "c1", {}, std::nullopt};
    }
    void start(const std::string&) override { ++touched; }

    std::atomic<int> touched{0};
};

class SwitchProbe final : public clients::probe::PortProbe {
  public:
    using PortProbe::answers;
    bool answers(const std::string&, std::uint16_t, std::string_view,
                 std::string_view) const override {
        return answering;
    }
    bool socket_head_has(const std::string&, std::string_view, std::string_view) const override {
        return answering;
    }
    std::atomic<bool> answering{true};
};

class NoSleep final : public clients::timer::Timer {
  public:
    void sleep(std::chrono::nanoseconds) const override {}
};

// Repositories of tags, each naming a manifest body, and of manifests stored by digest alone;
// a manifest deleted by digest goes with all of its tags. Deletions and writes are recorded;
// writes can be refused a number of times.
class MemoryRegistry final : public clients::registry::Registry {
  public:
    std::vector<models::ecr::ImageTag> tags(const std::string& repository) const override {
        const std::lock_guard lock(mutex_);
        ++tag_lists;
        std::vector<models::ecr::ImageTag> out;
        const auto found = images.find(repository);
        if (found == images.end()) return out;
        for (const auto& held : found->second) out.push_back(models::ecr::ImageTag::parse(held.first));
        return out;
    }
    std::optional<models::ecr::Manifest> manifest(const std::string& repository,
                                                  const std::string& reference) const override {
        const std::lock_guard lock(mutex_);
        if (failing_reads) throw clients::ClientError("registry request failed: refused");
        const auto body = find(repository, reference);
        if (!body) return std::nullopt;
        const auto digest = models::ecr::ImageDigest::of(*body);
        const auto typed = media_types.find(digest);
        return models::ecr::Manifest{
            digest,
            typed == media_types.end() ? "application/vnd.oci.image.manifest.v1+json" : typed->second,
            *body};
    }
    clients::registry::ManifestWrite put_manifest(const std::string& repository,
                                                  const std::string& reference,
                                                  const std::string& media_type,
                                                  std::string_view bytes) const override {
        const std::lock_guard lock(mutex_);
        writes.push_back(repository + ":" + reference);
        if (refused_writes != 0) {
            if (refused_writes > 0) --refused_writes;
            return refusal;
        }
        const std::string body(bytes);
        const auto digest = models::ecr::ImageDigest::of(body);
        media_types[digest] = media_type;
        if (reference.starts_with("sha256:")) {
            untagged[repository][digest] = body;
        } else {
            images[repository][reference] = body;
        }
        return clients::registry::Stored{digest};
    }
    void delete_manifest(const std::string& repository,
                         const models::ecr::ImageDigest& digest) const override {
        const std::lock_guard lock(mutex_);
        if (failing_deletes) throw clients::ClientError("registry answered 500 Internal Server Error: down");
        deleted.push_back(repository + "@" + digest.as_str());
        auto& tagged = images[repository];
        std::erase_if(tagged, [&](const auto& held) {
            return models::ecr::ImageDigest::of(held.second) == digest.as_str();
        });
        untagged[repository].erase(digest.as_str());
    }

    // repository path → tag → manifest body.
    mutable std::map<std::string, std::map<std::string, std::string>> images;
    // repository path → digest → manifest body, for manifests stored by digest.
    mutable std::map<std::string, std::map<std::string, std::string>> untagged;
    // digest → the media type it was stored with.
    mutable std::map<std::string, std::string> media_types;
    bool failing_deletes = false;
    bool failing_reads = false;
    // The next writes refused with `refusal` (-1: every write).
    mutable int refused_writes = 0;
    clients::registry::Rejected refusal{"MANIFEST_INVALID", "manifest invalid"};
    mutable std::vector<std::string> deleted;
    mutable std::vector<std::string> writes;  // "{path}:{reference}"
    mutable int tag_lists = 0;

  private:
    std::optional<std::string> find(const std::string& repository,
                                    const std::string& reference) const {
        const auto found = images.find(repository);
        if (found != images.end()) {
            const auto tagged = found->second.find(reference);
            if (tagged != found->second.end()) return tagged->second;
            for (const auto& held : found->second) {
                if (models::ecr::ImageDigest::of(held.second) == reference) return held.second;
            }
        }
        const auto loose = untagged.find(repository);
        if (loose != untagged.end()) {
            const auto stored = loose->second.find(reference);
            if (stored != loose->second.end()) return stored->second;
        }
        return std::nullopt;
    }

    mutable std::mutex mutex_;
};

class FixedIds final : public services::ids::IdSource {
  public:
    std::string resource_id(std::string_view prefix) const override {
        return std::string(prefix) + "-0123456789abcdef0";
    }
    std::string uuid() const override { return "00000000-0000-4000-8000-000000000000"; }
};

inline constexpr const char* ecr_account = "123456789012";
inline constexpr std::uint16_t ecr_port = 5123;

// An Ecr on account 123456789012 with its registry on port 5123, at 1700000000.25 s; the
// registry is given up on after three probes.
struct EcrDoubles {
    std::shared_ptr<RegistryContainers> containers = std::make_shared<RegistryContainers>();
    std::shared_ptr<SwitchProbe> probe = std::make_shared<SwitchProbe>();
    std::shared_ptr<MemoryRegistry> registry = std::make_shared<MemoryRegistry>();
    std::shared_ptr<services::clock::ManualClock> clock =
        std::make_shared<services::clock::ManualClock>(
            services::clock::WallTime(std::chrono::milliseconds(1'700'000'000'250)));
    std::shared_ptr<services::ecr::Ecr> ecr = std::make_shared<services::ecr::Ecr>(
        ecr_account,
        std::make_shared<services::ecr::host::RegistryHost>(
            containers, probe, std::make_shared<NoSleep>(),
            models::config::EcrConfig{"quoravin/registry:2", ecr_port}, "0123456789abcdef",
            "/nonexistent/ecr/registry", "1000:1000", 3),
        registry, std::make_shared<FixedIds>(), clock);
};

}  // namespace quoravin::test_support
