// AliasHealth: the health of ELBv2 balancers as the hosted zones ask it for alias records
// (Probes::balancer_healthy). Holds the service weakly: once it is gone, every name has no answer.
// Built at assembly; safe to share between threads.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "services/invocation/alias_health.hpp"

namespace quoravin::services::elbv2 {

class Elbv2;

class AliasHealth final : public invocation::AliasHealth {
  public:
    explicit AliasHealth(std::weak_ptr<const Elbv2> elbv2) : elbv2_(std::move(elbv2)) {}
    std::optional<bool> healthy(std::string_view dns_name) const override;

  private:
    std::weak_ptr<const Elbv2> elbv2_;
};

}  // namespace quoravin::services::elbv2
