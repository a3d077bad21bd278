/*
 * Takes queue names out of URLs, ARNs and request paths, and writes queue URLs. Parsing runs from
 * the end of the text, so a base path of any depth in front of the last segments is ignored. The
 * addresses returned are views, so the caller's text must outlive them.
 */
#include "models/sqs/address.hpp"

#include <algorithm>
#include <array>

#include "models/aws/arn.hpp"
#include "models/sqs/arns.hpp"

namespace quoravin::models::sqs {

namespace {

constexpr std::string_view scheme_mark = "://";
// Longer Host values are not host names; the configured base answers for them.
constexpr std::size_t max_host = 255;

// The last `count` "/"-separated segments of `path`, last one last; nothing when there are
// fewer or one of them is empty.
template <std::size_t count>
std::optional<std::array<std::string_view, count>> last_segments(std::string_view path) {
    std::array<std::string_view, count> out;
    // Fills the array from the back, cutting the path at each slash: "/base/eu/12/jobs" with a
    // count of 3 gives jobs, 12, eu and leaves "/base" unread. A trailing slash makes the first
    // segment taken empty, which refuses the path.
    for (std::size_t index = count; index-- > 0;) {
        const auto slash = path.rfind('/');
        if (slash == std::string_view::npos) return std::nullopt;
        out[index] = path.substr(slash + 1);
        if (out[index].empty()) return std::nullopt;
        path = path.substr(0, slash);
    }
    return out;
}

// Covers names, IPv4, bracketed IPv6 and a port. A slash is not in the set, so an accepted host
// cannot add to the path.
bool host_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_' || c == ':' || c == '[' || c == ']';
}

}  // namespace

std::optional<QueueAddress> address_of(std::string_view text) {
    // Text with this ARN prefix is settled here: a missing part gives nothing, without trying it
    // as a URL.
    if (aws::installation_arn(text, arn_service)) {
        const auto name = aws::arn_field(text, aws::ArnField::resource);
        if (!name) return std::nullopt;
        QueueAddress out{aws::arn_region(text), aws::arn_account(text), *name};
        if (out.region.empty() || out.account.empty() || out.name.empty()) return std::nullopt;
        return out;
    }
    const auto mark = text.find(scheme_mark);
    if (mark == std::string_view::npos || mark == 0) return std::nullopt;
    // The search starts past the mark, so the scheme's own slashes are not taken for the path.
    const auto after_host = text.find('/', mark + scheme_mark.size());
    if (after_host == std::string_view::npos) return std::nullopt;
    // The slash that opens the path counts as the front of the first segment.
    const auto segments = last_segments<3>(text.substr(after_host));
    if (!segments) return std::nullopt;
    return QueueAddress{(*segments)[0], (*segments)[1], (*segments)[2]};
}

std::optional<QueueAddress> path_address(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    QueueAddress out;
    out.name = path.substr(slash + 1);
    if (out.name.empty()) return std::nullopt;
    path = path.substr(0, slash);
    // Parts missing at the front stay empty: "/jobs" gives only a name, "/12/jobs" adds the
    // account.
    if (const auto account = path.rfind('/'); account != std::string_view::npos) {
        out.account = path.substr(account + 1);
        path = path.substr(0, account);
        if (const auto region = path.rfind('/'); region != std::string_view::npos) {
            out.region = path.substr(region + 1);
        }
    }
    return out;
}

std::string queue_url(std::string_view base, std::string_view region, std::string_view account,
                      std::string_view name) {
    std::string url;
    // The 3 counts the slashes. None is trimmed from `base`, so one at its end would be doubled.
    url.reserve(base.size() + region.size() + account.size() + name.size() + 3);
    url.append(base).append("/").append(region).append("/").append(account).append("/").append(
        name);
    return url;
}

std::string url_base(std::string_view configured, std::optional<std::string_view> host) {
    const auto mark = configured.find(scheme_mark);
    // all_of accepts an empty range, so an empty host needs its own test.
    if (!host || host->empty() || host->size() > max_host ||
        !std::all_of(host->begin(), host->end(), host_character) ||
        mark == std::string_view::npos) {
        return std::string(configured);
    }
    const auto authority = mark + scheme_mark.size();
    const auto path = configured.find('/', authority);
    std::string out(configured.substr(0, authority));
    out.append(*host);
    if (path != std::string_view::npos) out.append(configured.substr(path));
    return out;
}

}  // namespace quoravin::models::sqs
