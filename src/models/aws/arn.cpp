/*
 * Reads ARNs in two ways and writes them in one. The strict parse wants the "arn:" prefix and five
 * colons, while arn_field counts colons alone, so that a text cut short still yields the fields it
 * reaches. What the readers hand out are views into the caller's text, and the builders end in
 * build_arn, which returns a string of its own.
 */
#include "models/aws/arn.hpp"

namespace quoravin::models::aws {

std::optional<std::string_view> arn_field(std::string_view text, ArnField field) {
    // The enumerator's position is the number of ':' to pass: region is 3, so
    // "arn:aws:lambda:us-east-1" loses "arn:", "aws:" and "lambda:" first. Reordering ArnField
    // would shift these reads.
    const auto index = static_cast<int>(field);
    for (int colon = 0; colon < index; ++colon) {
        const auto at = text.find(':');
        if (at == std::string_view::npos) return std::nullopt;
        text.remove_prefix(at + 1);
    }
    // Returned before the cut below, which would shorten "function:f:live" to "function".
    if (field == ArnField::resource) return text;
    // With no further ':' the find gives npos and substr takes the rest, so a last field without
    // its ':' is still read.
    return text.substr(0, text.find(':'));
}

std::string_view arn_region(std::string_view text) {
    return arn_field(text, ArnField::region).value_or(std::string_view());
}

std::string_view arn_account(std::string_view text) {
    return arn_field(text, ArnField::account).value_or(std::string_view());
}

bool installation_arn(std::string_view text, std::optional<std::string_view> service) {
    // One pass over the head, as a literal prefix compare was: it runs on every S3 decision.
    const auto field = [&text](std::string_view expected) {
        // The size is tested before the index, which would otherwise reach past the end. The ':'
        // must follow at once, so "kmsx:" does not pass for "kms".
        if (!text.starts_with(expected) || text.size() == expected.size() ||
            text[expected.size()] != ':') {
            return false;
        }
        text.remove_prefix(expected.size() + 1);
        return true;
    };
    // Each call that matches removes its field from `text`, so the calls must run in the ARN's
    // order.
    if (!field("arn") || !field(installation_partition)) return false;
    return !service || field(*service);
}

std::optional<Arn> Arn::parse(std::string_view text) {
    if (!text.starts_with("arn:")) return std::nullopt;
    std::string_view fields[4];
    text.remove_prefix(4);
    for (auto& field : fields) {
        const auto at = text.find(':');
        if (at == std::string_view::npos) return std::nullopt;
        field = text.substr(0, at);
        text.remove_prefix(at + 1);
    }
    return Arn{fields[0], fields[1], fields[2], fields[3], text};
}

std::string_view Arn::resource_type(std::string_view separators) const {
    return resource.substr(0, resource.find_first_of(separators));
}

std::optional<std::string_view> Arn::resource_id(std::string_view separators) const {
    const auto at = resource.find_first_of(separators);
    if (at == std::string_view::npos) return std::nullopt;
    // A separator at the very end gives an empty id, not nothing: "trail:" has the id "".
    return resource.substr(at + 1);
}

std::string Arn::text() const { return build_arn(partition, service, region, account, resource); }

std::string build_arn(std::string_view partition, std::string_view service, std::string_view region,
                      std::string_view account, std::string_view resource) {
    std::string out;
    out.reserve(9 + partition.size() + service.size() + region.size() + account.size() +
                resource.size());
    out.append("arn:").append(partition).append(":").append(service).append(":");
    out.append(region).append(":").append(account).append(":").append(resource);
    return out;
}

std::string arn_of(std::string_view service, std::string_view region, std::string_view account,
                   std::string_view resource) {
    return build_arn(installation_partition, service, region, account, resource);
}

std::string arn_region_prefix(std::string_view service, std::string_view region) {
    // The prefix of an empty account and resource, less the ':' that ends the empty account.
    auto out = arn_of(service, region, "", "");
    // "arn:aws:sqs:eu-west-1::" becomes "arn:aws:sqs:eu-west-1:"; the ':' that stays closes the
    // region, so a longer region name does not match the prefix.
    out.pop_back();
    return out;
}

}  // namespace quoravin::models::aws
