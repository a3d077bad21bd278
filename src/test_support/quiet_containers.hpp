// QuietContainers: a container engine of tests where every operation does nothing and answers
// nothing (an empty state, no logs, no output, no labelled containers). A double derives from it
// and overrides only the operations its test looks at.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "clients/containers.hpp"

namespace quoravin::test_support {

class QuietContainers : public clients::containers::Containers {
  public:
    clients::containers::ContainerInfo run(const clients::containers::ContainerSpec&) override {
        return {};
    }
    clients::containers::ContainerInfo inspect(const std::string&) override { return {}; }
    void start(const std::string&) override {}
    void stop(const std::string&) override {}
    void remove(const std::string&) override {}
    std::string logs(const std::string&, std::optional<clients::containers::Instant>) override {
        return {};
    }
    void remove_volume(const std::string&) override {}
    std::string exec(const std::string&, const std::vector<std::string>&) override { return {}; }
    std::string exec(const std::string&, const std::vector<std::string>&,
                     const std::string&) override {
        return {};
    }
    std::vector<std::string> volumes_labelled(const std::string&, const std::string&) override {
        return {};
    }
    std::vector<std::string> labelled(const std::string&, const std::string&) override {
        return {};
    }
};

}  // namespace quoravin::test_support
