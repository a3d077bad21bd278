// IamComponents: what the parts of the IAM directory share: the account, the IAM catalog, the
// identifier source, the clock, the secret sealing and drawing, the background runner, whether
// root credentials are configured, and one component per concern (principals, roles, policies,
// credentials …). The directory (`Iam`) owns it and everything it names; code that reads or
// changes IAM takes it instead of the directory and includes the headers of the components it
// calls. Safe to use from any thread once the directory is built (its collaborators are fixed
// by then; the components keep their state in the catalog).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/invocation/target_policies.hpp"

namespace quoravin::clients::catalog::protection {
class SecretProtector;
}

namespace quoravin::services::background {
class Background;
}

namespace quoravin::services::iam::catalog {
class IamCatalog;
}

namespace quoravin::services::iam::credentials {
class SecretSource;
}

namespace quoravin::services::iam::directory {

class AccountSettings;
class Activity;
class Credentials;
class InstanceProfileStore;
class Mfa;
class Policies;
class Principals;
class Providers;
class Reports;
class Roles;
class ServerCertificates;
class ServiceLinked;
class Sessions;
class Standalone;

class IamComponents : public std::enable_shared_from_this<IamComponents> {
  public:
    IamComponents(const IamComponents&) = delete;
    IamComponents& operator=(const IamComponents&) = delete;

    const std::string& account() const { return account_; }
    // The IAM state, which the components read and change.
    catalog::IamCatalog& catalog() { return *parts_.catalog; }
    const catalog::IamCatalog& catalog() const { return *parts_.catalog; }
    const ids::IdSourceHandle& ids() const { return ids_; }
    const clock::ClockHandle& clock() const { return clock_; }
    const std::shared_ptr<const clients::catalog::protection::SecretProtector>& protector() const {
        return protector_;
    }
    const std::shared_ptr<const credentials::SecretSource>& secrets() const { return secrets_; }
    // Null until the assembly installs one.
    const std::shared_ptr<background::Background>& background() const { return background_; }

    // The components, one per concern. Each lives as long as the directory; their state is the
    // catalog's, so a component reached through a const reference is the same object.
    Principals& principals() const { return *parts_.principals; }
    Roles& roles() const { return *parts_.roles; }
    Policies& policies() const { return *parts_.policies; }
    Credentials& credentials() const { return *parts_.credentials; }
    Mfa& mfa() const { return *parts_.mfa; }
    ServerCertificates& certificates() const { return *parts_.certificates; }
    Providers& providers() const { return *parts_.providers; }
    InstanceProfileStore& instance_profiles() const { return *parts_.instance_profiles; }
    ServiceLinked& service_linked() const { return *parts_.service_linked; }
    Reports& reports() const { return *parts_.reports; }
    Activity& activity() const { return *parts_.activity; }
    Sessions& sessions() const { return *parts_.sessions; }
    AccountSettings& account_settings() const { return *parts_.account_settings; }
    Standalone& standalone() const { return *parts_.standalone; }

    // The owners of acting targets, whose policies the acting decision joins; null until the
    // assembly installs them (before serving), and then no target hands a policy.
    const invocation::TargetPolicies* target_policies() const { return target_policies_.get(); }
    void with_target_policies(std::shared_ptr<const invocation::TargetPolicies> policies) {
        target_policies_ = std::move(policies);
    }

    // The access key id of the account root's configured credentials; none without them.
    const std::optional<std::string>& root_access_key_id() const { return root_access_key_id_; }

  protected:
    // The objects the owner made, which live as long as it does.
    struct Parts {
        catalog::IamCatalog* catalog = nullptr;
        Principals* principals = nullptr;
        Roles* roles = nullptr;
        Policies* policies = nullptr;
        Credentials* credentials = nullptr;
        Mfa* mfa = nullptr;
        ServerCertificates* certificates = nullptr;
        Providers* providers = nullptr;
        InstanceProfileStore* instance_profiles = nullptr;
        ServiceLinked* service_linked = nullptr;
        Reports* reports = nullptr;
        Activity* activity = nullptr;
        Sessions* sessions = nullptr;
        AccountSettings* account_settings = nullptr;
        Standalone* standalone = nullptr;
    };

    IamComponents(std::string account, ids::IdSourceHandle ids, clock::ClockHandle clock)
        : account_(std::move(account)), ids_(std::move(ids)), clock_(std::move(clock)) {}
    ~IamComponents() = default;

    const std::string account_;
    const ids::IdSourceHandle ids_;
    const clock::ClockHandle clock_;
    Parts parts_;
    std::optional<std::string> root_access_key_id_;
    std::shared_ptr<const clients::catalog::protection::SecretProtector> protector_;
    std::shared_ptr<const credentials::SecretSource> secrets_;
    std::shared_ptr<background::Background> background_;
    std::shared_ptr<const invocation::TargetPolicies> target_policies_;
};

}  // namespace quoravin::services::iam::directory
