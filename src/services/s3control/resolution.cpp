/*
 * Turns the text of an access point reference into comparable forms and looks them up in maps that
 * the Index constructor fills from one snapshot. A reference goes through forms first, and the
 * result serves both may_name_access_point and Index::find. The maps hold record keys, not
 * records, so the index keeps the snapshot, from which outposts_access_point reads its record.
 * Aliases, ARNs and hosts carry a rank of member order and key, which decides between records that
 * share a text.
 */
#include "services/s3control/members.hpp"
#include "services/s3control/resolution.hpp"

#include <utility>

namespace quoravin::services::s3control::resolution {

using json = nlohmann::json;

Forms forms(std::string_view reference) {
    // `whole` is a view of the caller's text, which must outlive the forms; the other two are
    // copies.
    Forms out{reference, {}, {}};
    if (reference.starts_with("arn:")) {
        out.host = std::string(reference);
    } else {
        // The port is cut before the dots, since a dot in front of the ":" is trailing only then:
        // "logs-s3alias.s3.localhost.:9000" gives the host "logs-s3alias.s3.localhost" and the
        // short form "logs-s3alias".
        auto host = reference.substr(0, reference.find(':'));
        while (host.ends_with('.')) host.remove_suffix(1);
        out.host = std::string(host);
    }
    out.short_form = out.host;
    if (out.short_form.ends_with(local_host_suffix)) {
        out.short_form.resize(out.short_form.size() - local_host_suffix.size());
    }
    return out;
}

bool may_name_access_point(const Forms& forms) {
    return forms.short_form.ends_with("-s3alias") || forms.short_form.ends_with("--ol-s3") ||
           forms.whole.starts_with("arn:") ||
           forms.host.find(".s3-accesspoint.") != std::string::npos ||
           forms.host.find(".s3-outposts.") != std::string::npos;
}

std::optional<std::string> endpoint_url_host(std::string_view host, std::string_view region) {
    constexpr std::size_t account_digits = 12;
    const auto own = forms(host);
    if (region.empty() || may_name_access_point(own)) return std::nullopt;
    const std::string_view name = own.host;
    const auto dot = name.find('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
    const auto label = name.substr(0, dot);
    // At least 14 characters: one of the name, the hyphen and twelve digits. The size is tested
    // first because the index of the hyphen would wrap below zero on a shorter label.
    if (label.size() < account_digits + 2 || label[label.size() - account_digits - 1] != '-') {
        return std::nullopt;
    }
    for (const char c : label.substr(label.size() - account_digits)) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Same layout as the constructor's hosts_ entries, so that the two match:
    // "logs-123456789012.localhost" with region "eu-west-1" gives
    // "logs-123456789012.s3-accesspoint.eu-west-1.amazonaws.com".
    return std::string(label) + ".s3-accesspoint." + std::string(region) + "." +
           std::string(service_domain);
}

Index::Index(Snapshot state, const std::string& account) : state_(std::move(state)) {
    const auto domain = "." + std::string(service_domain);
    // The member order here must agree with `order` and with the mapping back in find, where 0
    // means access_points.
    for (const auto member : {Member::access_points, Member::object_lambda}) {
        const int order = member == Member::access_points ? 0 : 1;
        for (const auto& [key, record] : (*state_)[member]) {
            if (!record || !record->is_object()) continue;
            const Rank rank{order, key};
            // The record's own members, not the list it lies in, decide the layout: an Object
            // Lambda record has its alias under "Alias"."Value", others have it as plain text.
            const bool lambda = record->contains("ObjectLambdaAccessPointArn");
            if (lambda) {
                const auto alias = record->find("Alias");
                if (alias != record->end() && alias->is_object()) {
                    const auto value = alias->find("Value");
                    if (value != alias->end() && value->is_string()) {
                        add(aliases_, value->get<std::string>(), rank);
                    }
                }
            } else if (const auto alias = record->find("Alias");
                       alias != record->end() && alias->is_string()) {
                add(aliases_, alias->get<std::string>(), rank);
            }
            const auto arn = record->find(lambda ? "ObjectLambdaAccessPointArn" : "AccessPointArn");
            if (arn != record->end() && arn->is_string()) add(arns_, arn->get<std::string>(), rank);
            const auto name = text_or_empty(*record, "Name");
            const auto region = text_or_empty(*record, "Region");
            add(hosts_, name + "-" + account + ".s3-accesspoint." + region + domain, rank);
            // The region is tested on the record itself, so that one without a text there gets no
            // entry. The newline keeps region and name apart in the joined key.
            if (const auto own_region = record->find("Region");
                member == Member::access_points && record->contains("OutpostId") &&
                own_region != record->end() && own_region->is_string()) {
                const auto in_region = region + "\n";
                if (const auto own_name = record->find("Name");
                    own_name != record->end() && own_name->is_string()) {
                    // emplace leaves an existing entry alone, so a name or ARN met again in the
                    // same region stays with the earlier key.
                    outposts_.emplace(in_region + name, key);
                }
                if (arn != record->end() && arn->is_string()) {
                    outposts_.emplace(in_region + arn->get<std::string>(), key);
                }
            }
            // An Outposts record gets this host besides the one above, such as
            // "logs-123456789012.op-1.s3-outposts.eu-west-1.amazonaws.com".
            if (const auto outpost = record->find("OutpostId");
                outpost != record->end() && outpost->is_string()) {
                add(hosts_,
                    name + "-" + account + "." + outpost->get<std::string>() + ".s3-outposts." +
                        region + domain,
                    rank);
            }
        }
    }
}

void Index::add(Texts& map, std::string text, const Rank& rank) {
    // Records arrive in scan order: the first one keeps the text.
    map.emplace(std::move(text), rank);
}

// The forms may hit different records in the three maps, and the lowest rank wins whichever map it
// came from. A hit of {1, "a"} by alias and {0, "z"} by host gives the access point "z", because
// the member order is compared before the key.
std::optional<Index::Place> Index::find(const Forms& forms) const {
    std::optional<Rank> best;
    const auto consider = [&](const Texts& map, std::string_view text) {
        const auto found = map.find(text);
        if (found != map.end() && (!best || found->second < *best)) best = found->second;
    };
    consider(aliases_, forms.short_form);
    consider(arns_, forms.whole);
    consider(hosts_, forms.host);
    if (!best) return std::nullopt;
    return Place{best->first == 0 ? Member::access_points : Member::object_lambda,
                 std::move(best->second)};
}

// The text is joined exactly as the constructor joins it. The pointer is good only while the
// snapshot is held, so a caller keeps the index or the snapshot for as long as it reads the
// record.
const nlohmann::json* Index::outposts_access_point(std::string_view region,
                                                   std::string_view name) const {
    std::string text(region);
    text.append("\n").append(name);
    const auto found = outposts_.find(text);
    if (found == outposts_.end()) return nullptr;
    return state_->find(Member::access_points, found->second);
}

}  // namespace quoravin::services::s3control::resolution
