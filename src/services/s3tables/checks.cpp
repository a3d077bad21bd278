#include "services/s3tables/checks.hpp"

#include "models/aws/paging.hpp"
#include "models/json/reader.hpp"
#include "services/policy/resource_policy.hpp"

namespace quoravin::services::s3tables {

namespace {

using nlohmann::json;

constexpr std::size_t most_policy_bytes = 20'480;
constexpr std::uint64_t most_page_items = 1000;
constexpr std::uint64_t default_page_items = 100;

// The member as its JSON text ("null" when absent): what a page token's scope names.
std::string member_rendering(const Text& member) { return member ? json(*member).dump() : "null"; }

// The default configuration `member` must equal; else throws `refusal`.
json default_configuration(const json* member, const json& standard, const AwsError& refusal) {
    if (member == nullptr) return standard;
    if (*member != standard) throw refusal;
    return *member;
}

AwsError refused_member(std::string_view) { return bad_request(); }
AwsError refused_type(std::string_view, models::aws::json_members::Type) { return bad_request(); }

}  // namespace

constexpr models::aws::json_members::Rules member_rules{
    .null_is_absent = false, .wrong = refused_type, .missing = refused_member};

AwsError bad_request() { return AwsError("BadRequestException", "Invalid S3 Tables request", 400); }

AwsError foreign_resource() {
    return AwsError("AccessDeniedException", "Resource belongs to another account or region", 403);
}

AwsError not_found() { return AwsError("NotFoundException", "Table resource does not exist", 404); }

AwsError conflict() {
    return AwsError("ConflictException", "Resource exists or version token does not match", 409);
}

AwsError not_implemented(std::string message) {
    return AwsError("NotImplementedException", std::move(message), 501);
}

void name_component(std::string_view text) {
    if (text.empty() || text.size() > 255) throw bad_request();
    for (const char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) throw bad_request();
    }
    if (text.starts_with("aws") && text != "aws_s3_metadata") throw bad_request();
}

std::string text(const Text& member) {
    if (!member || member->empty()) throw bad_request();
    return *member;
}

std::string text(const Given& member) { return text(*member); }

std::string text(const json& value, const char* member) {
    const auto* found = members(value).find(member);
    if (!found || !found->is_string() || found->get_ref<const std::string&>().empty())
        throw bad_request();
    return found->get<std::string>();
}

void check_token(std::string_view current, const Given& token, bool required) {
    if (!given(token)) {
        if (required) throw conflict();
        return;
    }
    if (**token != current) throw conflict();
}

Page page(std::uint64_t revision, const PageRequest& request, std::string_view scope_label,
          const Text& prefix, const Text& name_space, std::vector<json> items) {
    std::uint64_t limit = default_page_items;
    if (request.limit && *request.limit >= 0) {
        const auto number = static_cast<std::uint64_t>(*request.limit);
        if (number < 1 || number > most_page_items) throw bad_request();
        limit = number;
    }
    // A token is bound to the listing, its prefix and namespace members and the revision.
    const models::aws::paging::Scope scope{
        models::aws::paging::scope_of({std::string(scope_label), member_rendering(prefix),
                                       member_rendering(name_space), revision})};
    const auto& token = request.continuation_token;
    static const models::aws::paging::Refusals refusals{bad_request(), bad_request(), bad_request(),
                                                        bad_request()};
    const auto window = models::aws::paging::cut(
        items.size(), models::aws::paging::offset(token, scope, refusals), limit, scope, refusals);
    Page out;
    out.items = models::aws::paging::slice(std::move(items), window);
    out.continuation_token = window.next;
    return out;
}

std::map<std::string, std::string> tags(const Tags& member) {
    const auto& held = *member;
    if (!held) return {};
    models::aws::tags::check_count(held->size(), tag_limits, bad_request());
    for (const auto& [key, value] : *held) {
        models::aws::tags::check(key, value, tag_limits, bad_request());
    }
    return *held;
}

std::string policy(const Text& member) {
    if (!member) throw bad_request();
    const auto& text = *member;
    if (text.empty() || text.size() > most_policy_bytes) throw bad_request();
    services::policy::resource_policy::validate(text);
    return text;
}

json encryption(const json* member) {
    static const json standard = {{"sseAlgorithm", "AES256"}};
    return default_configuration(
        member, standard,
        AwsError("NotImplementedException",
                 "S3 Tables SSE-KMS requires a table KMS provider; no configuration was committed",
                 501));
}

json storage(const json* member) {
    static const json standard = {{"storageClass", "STANDARD"}};
    return default_configuration(
        member, standard,
        AwsError("NotImplementedException",
                 "INTELLIGENT_TIERING is unavailable for local table storage", 501));
}

}  // namespace quoravin::services::s3tables
