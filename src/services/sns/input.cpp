/*
 * Turns the texts of SNS requests into checked values and cuts listings into pages, with each
 * refusal built by invalid. page and page_token have to agree on the scope text: page joins its
 * three parts with colons, while page_token takes the joined text as it is.
 */
#include "services/sns/input.hpp"

#include "models/aws/paging.hpp"
#include "models/json/members.hpp"
#include "models/json/reader.hpp"

namespace quoravin::services::sns {

namespace {

using nlohmann::json;

}  // namespace

// Returns the error instead of throwing it, so callers can throw it and page can keep several in a
// table.
AwsError invalid(std::string message) {
    return AwsError("InvalidParameter", std::move(message), 400);
}

json parse(std::string_view text, std::string_view name) {
    try {
        return models::json::parse(text);
    } catch (const std::exception&) {
        // The reader's own message is dropped; the caller learns only which input was bad.
        throw invalid(std::string(name) + " must be valid JSON");
    }
}

std::string required(const json& document, std::string_view name) {
    const auto* value = models::json::member_of(document, name);
    // A missing member and one of another type get the same refusal.
    if (value == nullptr || !value->is_string()) {
        throw invalid(std::string(name) + " is required and must be a string");
    }
    return value->get<std::string>();
}

bool boolean(std::string_view text) {
    if (text == "true") return true;
    if (text == "false") return false;
    throw invalid("Boolean attribute must be true or false");
}

std::string page_token(std::string_view scope, const json& position) {
    return models::aws::paging::issue({std::string(scope)}, position);
}

json page(const OptionalText& next_token, std::string_view region, std::string_view operation,
          std::string_view extra, std::string_view member_name, std::vector<json> items) {
    const models::aws::paging::Scope scope{std::string(region) + ":" + std::string(operation) +
                                           ":" + std::string(extra)};
    // Built once, on the first call, and shared by later ones.
    static const models::aws::paging::Refusals refusals{
        invalid("Invalid NextToken"), invalid("NextToken belongs to a different query"),
        invalid("Pagination cursor out of range"), invalid("Invalid NextToken")};
    const auto& token = *next_token;
    const auto window = models::aws::paging::window(items.size(), std::nullopt, token, scope,
                                                    {page_size, page_size}, refusals);
    json reply = json::object();
    // Gives the items away, so the window above has to take their count first.
    reply[std::string(member_name)] = models::aws::paging::slice(std::move(items), window);
    if (window.next) reply["NextToken"] = *window.next;
    return reply;
}

}  // namespace quoravin::services::sns
