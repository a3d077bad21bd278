#include "routes/s3vectors/resolve.hpp"

#include "services/s3vectors/resolve.hpp"
#include "services/s3vectors/validation.hpp"

namespace quoravin::routes::s3vectors {

namespace {

using nlohmann::json;
namespace validation = services::s3vectors::validation;
using services::s3vectors::bucket_arn;
using services::s3vectors::bucket_name;
using services::s3vectors::foreign_arn;
using validation::member_error;

// The part of `arn` after the prefix of this account and region; refuses another one.
std::string after_prefix(const json& arn, const std::string& region, const std::string& account) {
    const auto prefix = bucket_arn(region, account, "");
    if (!arn.is_string()) throw foreign_arn();
    const auto& text = arn.get_ref<const std::string&>();
    if (!text.starts_with(prefix)) throw foreign_arn();
    return text.substr(prefix.size());
}

std::string named(std::string name) {
    validation::name(name);
    return name;
}

}  // namespace

std::string resolve_bucket(const std::string& region, const std::string& account,
                           const json& input) {
    const auto* name = validation::find(input, "vectorBucketName");
    const auto* arn = validation::find(input, "vectorBucketArn");
    if ((name == nullptr) == (arn == nullptr)) throw member_error();
    if (name != nullptr) {
        if (!name->is_string()) throw member_error();
        return region + "/" + named(name->get<std::string>());
    }
    if (!arn->is_string()) throw member_error();
    return region + "/" + named(after_prefix(*arn, region, account));
}

std::pair<std::string, std::string> resolve_index(const std::string& region,
                                                  const std::string& account, const json& input) {
    if (const auto* arn = validation::find(input, "indexArn")) {
        if (validation::find(input, "indexName") != nullptr ||
            validation::find(input, "vectorBucketName") != nullptr) {
            throw member_error();
        }
        const auto rest = after_prefix(*arn, region, account);
        const auto split = rest.find("/index/");
        if (split == std::string::npos) throw member_error();
        auto bucket = named(rest.substr(0, split));
        return {region + "/" + bucket, named(rest.substr(split + 7))};
    }
    auto key = resolve_bucket(region, account, input);
    const auto* index = validation::find(input, "indexName");
    if (index == nullptr || !index->is_string()) throw member_error();
    return {std::move(key), named(index->get<std::string>())};
}

std::pair<std::string, std::optional<std::string>> resolve_tag(const std::string& region,
                                                               const std::string& account,
                                                               const json& input) {
    const auto* arn = validation::find(input, "resourceArn");
    if (arn == nullptr || !arn->is_string() || arn->get_ref<const std::string&>().empty()) {
        throw member_error();
    }
    const auto rest = after_prefix(*arn, region, account);
    const auto split = rest.find("/index/");
    if (split == std::string::npos) return {region + "/" + named(rest), std::nullopt};
    auto bucket = named(rest.substr(0, split));
    return {region + "/" + bucket, named(rest.substr(split + 7))};
}

std::string resource(const std::string& region, const std::string& account, Resource acted_on,
                     const json& input) {
    switch (acted_on) {
        case Resource::every:
            return "*";
        case Resource::index: {
            const auto [key, index] = resolve_index(region, account, input);
            return bucket_arn(region, account, bucket_name(key)) + "/index/" + index;
        }
        case Resource::named_by_arn: {
            const auto [key, index] = resolve_tag(region, account, input);
            auto arn = bucket_arn(region, account, bucket_name(key));
            return index ? arn + "/index/" + *index : arn;
        }
        case Resource::bucket:
            break;
    }
    return bucket_arn(region, account, bucket_name(resolve_bucket(region, account, input)));
}

}  // namespace quoravin::routes::s3vectors
