#include "services/ssm/parameter_store.hpp"

#include "clients/catalog/protection.hpp"
#include "models/decimal.hpp"
#include "models/secretsmanager/arns.hpp"
#include "models/ssm/arns.hpp"
#include "models/utf8.hpp"
#include "services/invocation/key_provider.hpp"
#include "services/invocation/secret_values.hpp"
#include "services/ssm/errors.hpp"
#include "services/ssm/rules.hpp"

namespace quoravin::services::ssm {

namespace {

using nlohmann::json;

constexpr std::string_view setting_id = "/ssm/parameter-store/default-parameter-tier";

bool selector_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

// Drops every parameter whose latest version has expired at `now`, in every region.
void sweep(Change& change, double now) {
    const auto& expiring = change.state().expiring;
    while (!expiring.empty()) {
        const auto& [instant, region, name] = expiring.begin()->first;
        if (instant > now) return;
        const Key key{region, name};
        change.put(key, nullptr);
    }
}

}  // namespace

ParameterStore::ParameterStore(std::string account, std::shared_ptr<const clock::Clock> clock,
                               std::string name_space)
    : LoggedLifecycle(state_),
      account_(std::move(account)),
      clock_(clock),
      state_(std::move(clock), Book(account_),
             {"Parameter Store", std::move(name_space), Book::document_frame}) {}

ParameterStore& ParameterStore::with_protector(
    std::shared_ptr<const clients::catalog::protection::SecretProtector> protector) {
    protector_ = std::move(protector);
    return *this;
}

ParameterStore& ParameterStore::with_secrets(std::shared_ptr<invocation::SecretValues> secrets) {
    secrets_ = std::move(secrets);
    return *this;
}

ParameterStore& ParameterStore::with_keys(std::shared_ptr<invocation::KeyProvider> keys) {
    keys_ = std::move(keys);
    return *this;
}

std::string ParameterStore::arn(std::string_view region, std::string_view name) const {
    return parameter_arn(region, account_, name);
}

void ParameterStore::change(const Work& work) {
    state_.commit(
        [&](Book&, Change& change, std::int64_t now) {
            const double seconds = seconds_of(now);
            sweep(change, seconds);
            work(change, seconds);
        },
        engine::Settle::record_or_reads);
}

void ParameterStore::read(
    const std::function<void(const State& state, const Book& book, double now)>& reading) {
    state_.commit([&](Book& book, Change& change,
                      std::int64_t now) { reading(change.state(), book, seconds_of(now)); },
                  engine::Settle::record_or_reads);
}

ParameterPtr ParameterStore::active_parameter(const State& state, const Book& book,
                                              const std::string& region, const Reference& reference,
                                              double now) const {
    const auto* found = book.lookup({region, resolved(state, region, reference)});
    if (!found || !active(**found, now)) throw not_found();
    return *found;
}

Reference ParameterStore::reference(std::string_view region, std::string_view text) const {
    auto rest = models::utf8::trim_white_space(text);
    Reference out;
    const auto prefix = arn_prefix(region, account_);
    if (rest.size() >= 4 && rest.starts_with("arn:")) {
        if (!rest.starts_with(prefix)) throw not_found();
        rest.remove_prefix(prefix.size());
        out.arn = true;
    }
    if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) {
        out.selector = std::string(rest.substr(colon + 1));
        if (out.selector->empty()) {
            throw AwsError::client("ValidationException", "Selector must not be empty");
        }
        rest = rest.substr(0, colon);
    }
    out.name = std::string(rest);
    validate_name(out.arn ? "/" + out.name : out.name, prefix.size() + unslashed(rest).size());
    return out;
}

Reference ParameterStore::plain_reference(std::string_view region, std::string_view text) const {
    auto out = reference(region, text);
    if (out.selector) {
        throw AwsError::client("ValidationException",
                               "This operation does not accept version selectors");
    }
    return out;
}

std::string ParameterStore::resolved(const State& state, const std::string& region,
                                     const Reference& reference) const {
    if (!reference.arn || state.find({region, reference.name})) return reference.name;
    return "/" + reference.name;
}

void ParameterStore::authorize_key(const models::caller::Caller& caller, const std::string& key_id,
                                   std::string_view action, const std::string& arn) const {
    if (!keys_) throw invalid_key();
    try {
        keys_->authorize(caller, key_id, action, {{"PARAMETER_ARN", arn}});
    } catch (const AwsError& error) {
        if (error.code == "NotFoundException") throw invalid_key();
        throw;
    }
}

json ParameterStore::encoded(const Parameter& parameter, const Version& version,
                             const std::optional<std::string>& selector, bool decrypt,
                             const models::caller::Caller& caller) const {
    json out = {
        {"ARN", parameter.arn},     {"DataType", "text"},   {"LastModifiedDate", version.modified},
        {"Name", parameter.name},   {"Type", version.kind}, {"Value", version.value},
        {"Version", version.number}};
    if (selector) out["Selector"] = ":" + *selector;
    if (!decrypt || version.kind != secure_kind) return out;
    if (!protector_) {
        throw AwsError::client("UnsupportedOperation",
                               "SecureString protection backend is not configured");
    }
    if (version.key_id) authorize_key(caller, *version.key_id, "Decrypt", parameter.arn);
    auto clear =
        protector_->unprotect(version.value, parameter.arn + ":" + std::to_string(version.number));
    if (!models::utf8::valid(clear)) throw AwsError::internal("Invalid protected parameter");
    out["Value"] = std::move(clear);
    return out;
}

json ParameterStore::secret_reference(const std::string& region, std::string_view text,
                                      const models::caller::Caller& caller) const {
    const auto id = text.substr(reference_prefix.size());
    if (id.empty()) {
        throw AwsError::client("ValidationException",
                               "Secret reference must contain a secret identifier");
    }
    if (!secrets_) {
        throw AwsError::client("UnsupportedOperation",
                               "Secrets Manager reference backend is not configured");
    }
    auto identifier = id;
    std::optional<std::string> selector;
    if (const auto colon = id.rfind(':'); colon != std::string_view::npos) {
        selector = std::string(id.substr(colon + 1));
        if (selector->empty() ||
            !std::all_of(selector->begin(), selector->end(), selector_character)) {
            throw AwsError::client("ValidationException",
                                   "Secret reference selector contains invalid characters");
        }
        identifier = id.substr(0, colon);
    }
    json secret;
    if (!selector) {
        secret = secrets_->get(region, identifier, std::nullopt, std::nullopt, caller);
    } else {
        // The selector is a staging label, or else a version id.
        try {
            secret = secrets_->get(region, identifier, std::nullopt, selector, caller);
        } catch (const AwsError& error) {
            if (error.code != "ResourceNotFoundException") throw;
            secret = secrets_->get(region, identifier, selector, std::nullopt, caller);
        }
    }
    const auto value = secret.find("SecretString");
    if (value == secret.end() || !value->is_string()) {
        throw AwsError::client("UnsupportedOperation",
                               "Binary secrets cannot be returned as parameters");
    }
    std::string source;
    try {
        source = secret.dump();
    } catch (const json::exception&) {
        throw AwsError::internal("Cannot encode secret reference");
    }
    const auto created = secret.find("CreatedDate");
    json out = {{"ARN", secret.value("ARN", json(nullptr))},
                {"DataType", "text"},
                {"LastModifiedDate", created == secret.end() ? json(nullptr) : *created},
                {"Name", std::string(reference_prefix) + std::string(identifier)},
                {"SourceResult", std::move(source)},
                {"Type", secure_kind},
                {"Value", *value},
                {"Version", 0}};
    if (selector) out["Selector"] = ":" + *selector;
    return out;
}

std::optional<std::string> ParameterStore::referenced_secret(const std::string& region,
                                                             std::string_view name) const {
    if (!name.starts_with(reference_prefix)) return std::nullopt;
    auto id = name.substr(reference_prefix.size());
    if (const auto colon = id.rfind(':'); colon != std::string_view::npos) id = id.substr(0, colon);
    if (id.empty()) return std::nullopt;
    if (secrets_) {
        if (auto known = secrets_->arn_of(region, id)) return known;
    }
    if (id.size() > 3 && id.starts_with("arn:")) return std::string(id);
    return models::secretsmanager::secret_arn(region, account_, id);
}

std::optional<std::string> ParameterStore::secret_policy(const std::string& region,
                                                         std::string_view arn) const {
    if (!secrets_) return std::nullopt;
    return secrets_->resource_policy(region, arn);
}

void ParameterStore::validate_setting(std::string_view region, std::string_view id) const {
    const auto arn = models::ssm::service_setting_arn(region, account_, setting_id);
    if (id != setting_id && id != arn) {
        throw AwsError::client("UnsupportedOperation",
                               "Only the Parameter Store default tier setting is supported");
    }
}

json ParameterStore::setting(const std::string& region, std::string_view id) {
    validate_setting(region, id);
    std::optional<std::string> stored;
    read([&](const State& state, const Book&, double) {
        const auto* found = state.settings.find(region);
        stored = found ? std::optional<std::string>(*found) : std::nullopt;
    });
    return {{"ServiceSetting",
             {{"ARN", models::ssm::service_setting_arn(region, account_, setting_id)},
              {"SettingId", setting_id},
              {"SettingValue", stored.value_or(std::string(standard_tier))},
              {"Status", stored ? "Customized" : "Default"}}}};
}

void ParameterStore::change_setting(const std::string& region, std::string_view id,
                                    const std::optional<std::string>& value) {
    validate_setting(region, id);
    if (value && *value != standard_tier && *value != advanced_tier && *value != intelligent_tier) {
        throw AwsError::client("ValidationException", "Unsupported default parameter tier");
    }
    change([&](Change& change, double) { change.setting(region, value); });
}

}  // namespace quoravin::services::ssm
