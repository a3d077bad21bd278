#include "routes/protocol/catalog_json.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>

#include "models/base64.hpp"
#include "models/json/reader.hpp"

namespace quoravin::routes::protocol::catalog_json {
namespace {

constexpr std::uint64_t token_version = 1;

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
        1) {
        throw AwsError::internal("Computing the paging scope failed");
    }
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

// Compact, members ordered by name at every depth, non-ASCII written as UTF-8.
std::string canonical(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A JSON integer that is not negative; fractions and exponents are not integers.
std::optional<std::uint64_t> whole_number(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

// The start offset a token names, after every check it must pass but the listing's size.
std::uint64_t token_offset(std::string_view token, std::string_view scope) {
    const auto bytes = models::base64::decode_url(token);
    if (!bytes) throw invalid_token();
    nlohmann::json fields;
    try {
        fields = models::json::parse(*bytes);
    } catch (const models::json::SyntaxError&) {
        throw invalid_token();
    }
    if (!fields.is_object()) throw invalid_token();
    const auto scope_field = fields.find("Scope");
    if (scope_field == fields.end() || !scope_field->is_string() ||
        scope_field->get_ref<const std::string&>() != scope) {
        throw invalid_token();
    }
    const auto version = fields.find("Version");
    if (version == fields.end() || whole_number(*version) != token_version) throw invalid_token();
    const auto offset_field = fields.find("Offset");
    if (offset_field == fields.end()) throw invalid_token();
    const auto offset = whole_number(*offset_field);
    if (!offset || *offset < 1) throw invalid_token();
    return *offset;
}

}  // namespace

AwsError invalid_token() {
    return AwsError::client("InvalidNextToken", "Invalid pagination token for this query");
}

std::string next_token(std::uint64_t offset, std::string_view scope) {
    const nlohmann::json fields = {
        {"Offset", offset}, {"Scope", std::string(scope)}, {"Version", token_version}};
    return models::base64::encode_url(fields.dump());
}

Window window(const JsonInput& input, std::uint64_t maximum, std::string_view scope) {
    Window out;
    out.size = input.integer("MaxResults").value_or(maximum);
    if (out.size < 1 || out.size > maximum) {
        throw AwsError::client("ValidationException", "MaxResults is out of range");
    }
    if (const auto token = input.text("NextToken")) out.start = token_offset(*token, scope);
    return out;
}

std::string operation_name(const AwsRequest& request) {
    const auto target = request.header("x-amz-target").value_or(std::string());
    return target.substr(target.rfind('.') + 1);
}

JsonInput json_request(const AwsRequest& request, std::string_view prefix) {
    const std::string target = request.header("x-amz-target").value_or(std::string());
    const std::string_view operation =
        std::string_view(target).substr(std::min(target.size(), prefix.size() + 1));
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
    nlohmann::json members = nlohmann::json::object();
    try {
        if (!body.empty()) members = models::json::parse(body);
    } catch (const models::json::SyntaxError&) {
    }
    if (members.is_object()) {
        members.erase("NextToken");
        members.erase("MaxResults");
    }
    const nlohmann::json query =
        nlohmann::json::array({request.region.name(), std::string(operation), std::move(members)});
    return sha256_hex(canonical(query));
}

nlohmann::json page(std::vector<nlohmann::json> listing, const JsonInput& input,
                    std::string_view list_member, std::uint64_t maximum, std::string_view scope) {
    const auto count = listing.size();
    return page(
        count,
        [&](std::uint64_t start, std::uint64_t size) {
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
    if (start > count) throw invalid_token();
    nlohmann::json result = nlohmann::json::object();
    // A next page exists only when start + size fell short of the listing's end.
    if (start + size < count) result["NextToken"] = next_token(start + size, scope);
    auto items = nlohmann::json::array();
    if (start < count) {
        for (auto& item : render(start, std::min(size, count - start))) {
            items.push_back(std::move(item));
        }
    }
    result[std::string(list_member)] = std::move(items);
    return result;
}

}  // namespace quoravin::routes::protocol::catalog_json
