/*
 * Maps between a bucket name and its website host name. Recognition strips the port, then the
 * suffix, and leaves the rest to the bucket name rules; every mismatch gives none, not an error.
 */
#include "services/s3/website/host.hpp"

#include "models/error.hpp"
#include "models/request.hpp"
#include "services/s3/names.hpp"

namespace quoravin::services::s3::website {

namespace {

bool valid_port(std::string_view port) {
    if (port.starts_with('+')) port.remove_prefix(1);
    if (port.empty()) return false;
    unsigned value = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Stops at the first value over the limit, so a long port cannot overflow.
        if (value > 65535) return false;
    }
    return value >= 1;
}

}  // namespace

std::optional<std::string> bucket_for_host(std::string_view host) {
    // Cheap refusals first: every request's Host passes here.
    if (host.size() <= host_suffix.size()) return std::nullopt;
    auto lowered = models::request::ascii_lower(host);
    std::string_view name = lowered;
    if (const auto colon = name.rfind(':'); colon != std::string_view::npos) {
        if (!valid_port(name.substr(colon + 1))) return std::nullopt;
        name = name.substr(0, colon);
    }
    // The length is tested again because dropping the port may leave only the suffix, as in
    // ".s3-website.localhost:80".
    if (name.size() <= host_suffix.size() || !name.ends_with(host_suffix)) return std::nullopt;
    std::string bucket(name.substr(0, name.size() - host_suffix.size()));
    // A refused name only means that this is not a website host.
    try {
        names::validate(bucket);
    } catch (const models::error::AwsError&) {
        return std::nullopt;
    }
    return bucket;
}

std::string website_host(std::string_view bucket) {
    return std::string(bucket) + std::string(host_suffix);
}

}  // namespace quoravin::services::s3::website
