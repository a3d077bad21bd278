#include "services/observability/catalog/resource_digests.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "models/aws/arn.hpp"

namespace quoravin::services::observability::catalog {

namespace {

constexpr std::size_t max_depth = 8;
constexpr std::size_t min_arn = 5 + models::aws::installation_partition.size();
constexpr std::size_t max_arn = 512;

// The members under which a resource object names itself, in the order they are looked at.
constexpr std::string_view identifier_keys[] = {
    "arn", "Arn", "ARN", "QueueArn", "TopicArn", "FileSystemArn", "CertificateArn", "topic"};

// Members that hold contents rather than further resources: not searched, still digested.
constexpr std::string_view opaque_keys[] = {
    "body",    "tags",     "value",    "input",       "output",          "policy",
    "payload", "versions", "messages", "credentials", "account_settings"};

// An ARN of the installation's partition: at least min_arn long, so that a ':' follows the
// partition.
bool is_arn(const nlohmann::json& value) {
    using models::aws::ArnField;
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    return text.size() >= min_arn && text.size() <= max_arn &&
           models::aws::arn_field(text, ArnField::prefix) == "arn" &&
           models::aws::arn_field(text, ArnField::partition) == models::aws::installation_partition;
}

bool opaque(std::string_view key) {
    return std::find(std::begin(opaque_keys), std::end(opaque_keys), key) != std::end(opaque_keys);
}

}  // namespace

Digest digest_of(const nlohmann::json& value) {
    const auto text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return models::digest::sha256(text);
}

namespace resource_digests {

void visit(const nlohmann::json& value, ResourceDigests& digests, std::size_t depth) {
    if (depth > max_depth) return;
    if (value.is_array()) {
        for (const auto& element : value) visit(element, digests, depth + 1);
        return;
    }
    if (!value.is_object()) return;

    std::optional<Digest> own;
    for (auto key : identifier_keys) {
        auto it = value.find(key);
        if (it == value.end() || !is_arn(*it)) continue;
        if (!own) own = digest_of(value);
        auto& entry = digests.try_emplace(it->get<std::string>(), Digest{}).first->second;
        std::array<unsigned char, 64> chained{};
        std::copy(entry.begin(), entry.end(), chained.begin());
        std::copy(own->begin(), own->end(), chained.begin() + 32);
        entry = models::digest::sha256(
            std::string_view(reinterpret_cast<const char*>(chained.data()), chained.size()));
    }
    // The JSON value model keeps object members in ascending key order.
    for (const auto& [key, member] : value.items()) {
        if (!opaque(key)) visit(member, digests, depth + 1);
    }
}

}  // namespace resource_digests

}  // namespace quoravin::services::observability::catalog
