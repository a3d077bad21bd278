// Sends arbitrary requests to the EFS endpoint over a stand-in service that answers every
// operation with a fixed list: the input is "method\npath\nquery name=value&…\nbody". Every
// reply must be a well-formed JSON error or success; a marker it issues must page again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "routes/efs/efs_endpoint.hpp"
#include "routes/efs/page.hpp"

namespace {

using nlohmann::json;
using quoravin::models::region::Region;
using quoravin::routes::efs::Operations;

// Keeps no state that a call can change: every override is const and ignores the region and ids it
// is given, so one instance serves all inputs and a reply depends on the current input alone.
class Fixed final : public Operations {
  public:
    // Shared by the four listing operations. With three entries, a page limit of 1 or 2 can leave
    // a rest, which is what makes a marker possible.
    std::vector<json> listed{json{{"I", 0}}, json{{"I", 1}}, json{{"I", 2}}};
    json create(const Region&, json) const override { return json::object(); }
    std::vector<json> describe(const Region&, std::optional<std::string>,
                               std::optional<std::string>) const override {
        return listed;
    }
    json update(const Region&, const std::string&,
                const quoravin::services::efs::Throughput&) const override {
        return json::object();
    }
    void remove(const Region&, const std::string&) const override {}
    json setting(const Region&, const std::string&, const std::string& member,
                 std::optional<json> value) const override {
        // Without a value the member is still present but null; with one, the value is echoed
        // back.
        return {{member, value ? *value : json()}};
    }
    void delete_policy(const Region&, const std::string&) const override {}
    json create_point(const Region&, json) const override { return json::object(); }
    std::vector<json> points(const Region&, std::optional<std::string>,
                             std::optional<std::string>) const override {
        return listed;
    }
    void delete_point(const Region&, const std::string&) const override {}
    json create_target(const Region&, json) const override { return json::object(); }
    std::vector<json> targets(const Region&, std::optional<std::string>, std::optional<std::string>,
                              std::optional<std::string>) const override {
        return listed;
    }
    void delete_target(const Region&, const std::string&) const override {}
    json target_groups(const Region&, const std::string&,
                       std::optional<std::vector<std::string>>) const override {
        return {{"SecurityGroups", json::array()}};
    }
    std::vector<json> get_tags(const Region&, const std::string&) const override { return listed; }
    void tag(const Region&, const std::string&, const json&,
             const std::vector<std::string>&) const override {}
};

// Cuts the first line off the caller's view, so successive calls walk through the input. "GET\n/a"
// gives "GET", then "/a", then empty lines.
std::string_view take_line(std::string_view& text) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end);
    // The npos case needs its own branch: npos + 1 wraps to 0, so nothing would be removed and the
    // last line would be read again.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return line;
}

// Keeps order, duplicates and escapes as they are, and splits at the first '='. "a=b=c&&d" gives
// ("a", "b=c"), ("", "") and ("d", ""); a trailing '&' adds no pair.
quoravin::models::request::Pairs pairs_of(std::string_view text) {
    quoravin::models::request::Pairs out;
    while (!text.empty()) {
        auto end = text.find('&');
        auto pair = text.substr(0, end);
        // Removing everything after the last pair is also what ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const auto equals = pair.find('=');
        out.emplace_back(std::string(pair.substr(0, equals)),
                         equals == std::string_view::npos ? std::string()
                                                          : std::string(pair.substr(equals + 1)));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto service = std::make_shared<const Fixed>();
    static const quoravin::routes::efs::EfsEndpoint endpoint(service);
    std::string_view text(reinterpret_cast<const char*>(data), size);
    quoravin::AwsRequest request;
    request.region = Region("us-east-1");
    request.method = std::string(take_line(text));
    request.path = std::string(take_line(text));
    request.query = pairs_of(take_line(text));
    // Whatever the three calls above left, further line feeds included.
    request.body = std::string(text);
    request.request_id = "r";
    const auto response = endpoint.respond(request);
    if (response.status >= 500) std::abort();
    const auto body = response.body.view();
    // Only a 204 may come without a body. The ", 0" merely gives the abort branch an int value.
    if (body.empty()) return response.status == 204 ? 0 : (std::abort(), 0);
    // With exceptions off, malformed text yields a discarded value, which is tested next.
    const auto reply = json::parse(body, nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) std::abort();
    // A marker the endpoint issued is accepted by the same query.
    for (const char* next : {"NextMarker", "NextToken"}) {
        if (!reply.contains(next)) continue;
        auto again = request;
        // "NextMarker" returns under another name, "Marker"; "NextToken" keeps its own.
        const std::string name = std::string(next) == "NextMarker" ? "Marker" : "NextToken";
        // Drops the marker this request came with, so the issued one is the only one; the other
        // parameters stay.
        std::erase_if(again.query, [&](const auto& pair) { return pair.first == name; });
        again.query.emplace_back(name, reply[next].get<std::string>());
        if (endpoint.respond(again).status != 200) std::abort();
    }
    return 0;
}
