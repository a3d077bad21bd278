/*
 * Admits and reads JSON-protocol requests and cuts listings into pages. For a paged call,
 * page_scope hashes the query without its paging members, window reads size and start under that
 * scope, and page renders the items and issues the next token. No position is kept between calls:
 * it travels in the token, so each page of a query must be asked for with the same scope.
 */
#include "routes/protocol/catalog_json.hpp"

#include "models/aws/paging.hpp"
#include "models/digest.hpp"
#include "models/json/reader.hpp"

namespace quoravin::routes::protocol::catalog_json {
namespace {

namespace paging = models::aws::paging;

// The errors handed to the paging helpers: the token refusals are all alike, so a caller cannot
// tell which check failed. Built once, on first use, which C++ makes thread-safe.
const paging::Refusals& refusals() {
    static const paging::Refusals texts{
        invalid_token(), invalid_token(), invalid_token(),
        AwsError::client("ValidationException", "MaxResults is out of range")};
    return texts;
}

}  // namespace

AwsError invalid_token() {
    return AwsError::client("InvalidNextToken", "Invalid pagination token for this query");
}

std::string next_token(std::uint64_t offset, std::string_view scope) {
    return paging::issue({std::string(scope)}, offset);
}

Window window(const JsonInput& input, std::uint64_t maximum, std::string_view scope) {
    Window out;
    const auto asked = input.integer("MaxResults");
    out.size = asked ? *asked : maximum;
    // Judged before the token, so a request with both a bad size and a bad token gets the size
    // error.
    if (out.size < 1 || out.size > maximum) throw refusals().size;
    if (const auto token = input.text("NextToken")) {
        out.start = paging::offset(*token, {std::string(scope)}, refusals());
        // Tokens name the start of a later page, never the first.
        if (out.start < 1) throw invalid_token();
    }
    return out;
}

std::string operation_name(const AwsRequest& request) {
    const auto target = request.header("x-amz-target").value_or(std::string());
    // Without a dot rfind gives npos, and npos + 1 wraps to 0, which keeps the whole text.
    return target.substr(target.rfind('.') + 1);
}

JsonInput json_request(const AwsRequest& request, std::string_view prefix) {
    const std::string target = request.header("x-amz-target").value_or(std::string());
    // Clamped because substr throws when it starts past the end: for prefix "AmazonSSM" and an
    // equal target, min(9, 10) is 9 and the operation is empty.
    const std::string_view operation =
        std::string_view(target).substr(std::min(target.size(), prefix.size() + 1));
    // The length test has to precede target[prefix.size()], which it keeps in range.
    const bool admitted = request.method == "POST" && request.path == "/" &&
                          target.size() > prefix.size() + 1 && target.starts_with(prefix) &&
                          target[prefix.size()] == '.' &&
                          operation.find('.') == std::string_view::npos;
    if (!admitted) {
        throw AwsError::client("UnknownOperationException",
                               "Invalid JSON operation target or HTTP path");
    }
    return JsonInput::parse(request.body.view());
}

// Empty and malformed bodies both fall through to the one throw. Arrays and scalars pass here;
// their shape is judged on decoding.
nlohmann::json read_body(std::string_view body) {
    try {
        if (!body.empty()) return models::json::parse(body);
    } catch (const models::json::SyntaxError&) {
    }
    throw AwsError::client("SerializationException", "Invalid JSON body");
}

AwsError invalid_members() { return models::aws::json_members::invalid_members(); }

std::string page_scope(const AwsRequest& request, std::string_view operation,
                       std::string_view body) {
    // Stays an empty object if parsing throws, since the assignment is then never reached.
    nlohmann::json members = nlohmann::json::object();
    try {
        if (!body.empty()) members = models::json::parse(body);
    } catch (const models::json::SyntaxError&) {
    }
    return models::digest::sha256_hex(paging::scope_of(
        nlohmann::json::array({request.region.name(), std::string(operation),
                               paging::without(std::move(members), {"NextToken", "MaxResults"})})));
}

nlohmann::json page(std::vector<nlohmann::json> listing, const JsonInput& input,
                    std::string_view list_member, std::uint64_t maximum, std::string_view scope) {
    const auto count = listing.size();
    return page(
        count,
        [&](std::uint64_t start, std::uint64_t size) {
            // The items are moved out of this function's own copy of the listing. The range fits
            // because the overload below trims the size before it calls back.
            const auto first = listing.begin() + static_cast<std::ptrdiff_t>(start);
            return std::vector<nlohmann::json>(
                std::make_move_iterator(first),
                std::make_move_iterator(first + static_cast<std::ptrdiff_t>(size)));
        },
        input, list_member, maximum, scope);
}

nlohmann::json page(std::uint64_t count, const PageRenderer& render, const JsonInput& input,
                    std::string_view list_member, std::uint64_t maximum, std::string_view scope) {
    const auto [start, size] = window(input, maximum, scope);
    // Refuses a start beyond the listing; a start equal to count passes and gives an empty page.
    const auto cut = paging::cut(count, start, size, {std::string(scope)}, refusals());
    nlohmann::json result = nlohmann::json::object();
    if (cut.next) result["NextToken"] = *cut.next;
    auto items = nlohmann::json::array();
    if (start < count) {
        // With 120 items, start 100 and size 50, this asks for min(50, 20) = 20. The subtraction
        // cannot wrap, as start < count here.
        for (auto& item : render(start, std::min(size, count - start))) {
            items.push_back(std::move(item));
        }
    }
    result[std::string(list_member)] = std::move(items);
    return result;
}

}  // namespace quoravin::routes::protocol::catalog_json
