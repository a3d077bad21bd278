#include "routes/s3/transport.hpp"

#include "models/request.hpp"

namespace quoravin::routes::s3::transport {

namespace {

constexpr std::string_view loopback_domain = "localhost";
constexpr std::string_view public_domain = "amazonaws.com";
constexpr std::string_view virtual_suffix = ".s3.localhost";
constexpr std::string_view zonal_label = ".s3express-";

bool ends_with_domain(std::string_view text, std::string_view domain) {
    return text.size() > domain.size() && text.ends_with(domain) &&
           text[text.size() - domain.size() - 1] == '.';
}

}  // namespace

std::optional<std::string> virtual_bucket(std::string_view host) {
    const auto name = models::request::ascii_lower(host.substr(0, host.find(':')));
    std::string_view text = name;
    std::string_view candidate;
    bool matched = false;
    if (text.size() > virtual_suffix.size() - 1 && text.ends_with(virtual_suffix)) {
        candidate = text.substr(0, text.size() - virtual_suffix.size());
        matched = true;
    } else if (auto at = text.find(zonal_label); at != std::string_view::npos) {
        const auto rest = text.substr(at + 1);
        if (ends_with_domain(rest, loopback_domain) || ends_with_domain(rest, public_domain)) {
            candidate = text.substr(0, at);
            matched = true;
        }
    }
    if (!matched || candidate.empty() || candidate.find('/') != std::string_view::npos ||
        candidate.ends_with('.')) {
        return std::nullopt;
    }
    return std::string(candidate);
}

std::string normalized_path(std::string_view path, const std::optional<std::string>& host) {
    if (host) {
        if (auto bucket = virtual_bucket(*host)) return "/" + *bucket + std::string(path);
    }
    return std::string(path);
}

}  // namespace quoravin::routes::s3::transport
