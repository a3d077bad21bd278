// HookedSecrets: secret bytes from the OS that first run a hook once. An issuer draws its
// credentials after every read it relies on and before its storing transaction, so the hook lets
// a test change the state exactly there. For unit tests only; owned by one test.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "services/iam/credentials/secret_source.hpp"

namespace quoravin::test_support {

class HookedSecrets final : public services::iam::credentials::SecretSource {
  public:
    std::string bytes(std::size_t count) const override {
        if (hook) std::exchange(hook, nullptr)();
        return os.bytes(count);
    }
    mutable std::function<void()> hook;
    services::iam::credentials::OsSecrets os;
};

}  // namespace quoravin::test_support
