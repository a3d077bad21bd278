// The lookup of access point references in one published S3 Control state: every alias, ARN,
// AWS virtual-hosted name and Outposts virtual-hosted name of the access points and Object
// Lambda access points, mapped to the first record that carries it in the order access
// points, then Object Lambda access points, key order within each. Built once per state and
// immutable after; safe to share between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/s3control/state.hpp"
#include "models/text_map.hpp"

namespace quoravin::services::s3control::resolution {

using models::s3control::ControlState;
using models::s3control::Member;
using models::s3control::Snapshot;

// AWS's service domain in access point host names.
inline constexpr std::string_view service_domain = "amazonaws.com";
// The local S3 host suffix of the access points' endpoints: "<alias>.s3.localhost".
inline constexpr std::string_view local_host_suffix = ".s3.localhost";

// A reference's forms: the whole reference, its host form (an ARN unchanged; else the text
// before the first ":" without trailing dots) and its short form (the host form without the
// local S3 host suffix).
struct Forms {
    std::string_view whole;
    std::string host;
    std::string short_form;
};
Forms forms(std::string_view reference);
// Whether a reference of these forms can name an access point at all: a short form ending
// "-s3alias" or "--ol-s3", an ARN, or a host with an ".s3-accesspoint." or ".s3-outposts."
// label. Others are buckets or hosts of the caller's own.
bool may_name_access_point(const Forms& forms);
// The AWS virtual-hosted name ("<name>-<account>.s3-accesspoint.<region>.amazonaws.com") that
// an SDK means when an access point ARN in the bucket parameter takes it to an endpoint URL of
// the caller's own: it sends "<name>-<account>.<endpoint host>" signed for the ARN's region.
// None for a host whose first label is no "<name>-<twelve digits>", that has no other label, or
// whose forms may name an access point by themselves.
std::optional<std::string> endpoint_url_host(std::string_view host, std::string_view region);

class Index {
  public:
    // A record's place, ranked in scan order.
    struct Place {
        Member member = Member::access_points;
        std::string key;
    };

    Index(Snapshot state, const std::string& account);

    const Snapshot& state() const { return state_; }
    // The first record in scan order that the reference names; none when none does.
    std::optional<Place> find(const Forms& forms) const;
    // The first Outposts access point of `region` (key order) whose "Name" or "AccessPointArn"
    // is `name`; null when none is. Points into the indexed state.
    const nlohmann::json* outposts_access_point(std::string_view region,
                                                std::string_view name) const;

  private:
    using Rank = std::pair<int, std::string>;
    // Looked up on every request through an access point: hashed, not ordered.
    using Texts = models::TextMap<Rank>;
    void add(Texts& map, std::string text, const Rank& rank);

    Snapshot state_;
    Texts aliases_;
    Texts arns_;
    Texts hosts_;
    // Outposts access points by "<region>\n<name or ARN>".
    models::TextMap<std::string> outposts_;
};

}  // namespace quoravin::services::s3control::resolution
