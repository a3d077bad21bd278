/*
 * Turns a browser's multipart form into a PutObject request and the PUT's reply into the reply the
 * form asked for. parse splits the body into an Upload of fields, file name and file bytes;
 * Upload::request then checks the form against its own policy and builds the PUT, and
 * Upload::success reshapes the result. The Upload owns copies of what it read, so it outlives the
 * body. The only shared state is the pool behind admit.
 */
#include "routes/s3/post.hpp"

#include <atomic>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "models/base64.hpp"
#include "models/json/reader.hpp"
#include "models/query.hpp"
#include "models/utf8.hpp"
#include "models/xml.hpp"
#include "routes/s3family/encode.hpp"

namespace quoravin::routes::s3::post {

namespace {

using namespace std::string_view_literals;

constexpr std::size_t max_header_block = 8'192;
// Counts the bytes of one field's value; the file's content is bounded only by the size of the
// whole form.
constexpr std::size_t max_field_bytes = 65'536;
constexpr std::size_t max_fields = 64;
constexpr std::size_t max_policy_bytes = 65'536;
constexpr std::size_t max_boundary = 70;

// Malformed forms get this one answer whichever check refused them, so callers cannot tell the
// causes apart.
AwsError invalid_form() { return AwsError("InvalidRequest", "Invalid multipart upload form", 400); }

AwsError condition_failed() {
    return AwsError("AccessDenied", "POST policy condition failed", 403);
}

bool boundary_character(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           "'()+_,-./:=?"sv.find(c) != std::string_view::npos;
}

// Field values become stored header values, which may carry no control character.
bool field_value(std::string_view value) {
    // The size is tested first, so an oversized value is refused without being scanned.
    if (value.size() > max_field_bytes || !models::utf8::valid(value)) return false;
    for (const char c : value) {
        // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would
        // pass for control characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

std::string lower(std::string_view text) { return models::request::ascii_lower(text); }

// The one Content-Disposition value of a part's header block.
std::string_view disposition(std::string_view block) {
    std::optional<std::string_view> found;
    while (true) {
        // The block ends before its blank line, so its last line has no CR LF: `end` is then npos,
        // substr takes the rest and the loop stops below.
        const auto end = block.find("\r\n");
        const auto line = block.substr(0, end);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos &&
            lower(line.substr(0, colon)) == "content-disposition") {
            if (found) throw invalid_form();
            found = line.substr(colon + 1);
        }
        if (end == std::string_view::npos) break;
        block.remove_prefix(end + 2);
    }
    if (!found) throw invalid_form();
    const auto value = models::utf8::trim_white_space(*found);
    // The semicolon is part of the test, so a bare "form-data" without parameters is refused. The
    // match is case-sensitive, unlike that of the header name. The returned view points into the
    // caller's block.
    if (!value.starts_with("form-data;")) throw invalid_form();
    return value;
}

// The base name of a file name sent as a path of either kind.
std::string_view base_name(std::string_view filename) {
    // Both separators count, whatever system the browser runs on: "C:\x\f.txt" gives "f.txt", and
    // a name ending in a separator gives an empty text.
    const auto separator = filename.find_last_of("/\\");
    return separator == std::string_view::npos ? filename : filename.substr(separator + 1);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a file itself named "${filename}" is
    // inserted once and not expanded again. `from` must not be empty.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

nlohmann::json policy_document(const Fields& fields) {
    const auto field = fields.find("policy");
    if (field == fields.end()) throw invalid_form();
    const auto text = models::base64::decode(field->second);
    // This limit is on the decoded document, while the field limit in parse is on its base64 text.
    if (!text || text->size() > max_policy_bytes) throw invalid_form();
    try {
        return models::json::parse(*text);
    } catch (const std::exception&) {
        throw invalid_form();
    }
}

// Takes whole numbers only: a negative number, a fraction such as 1.5 or a text gives nothing,
// which the caller turns into an invalid form.
std::optional<std::uint64_t> non_negative(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

bool starts_with(std::string_view field, std::string_view value, std::string_view prefix) {
    if (field != "content-type") return value.starts_with(prefix);
    // Every content type of a list must match.
    while (true) {
        // Pieces are compared as they stand, without trimming. With the prefix "image/",
        // "image/png,image/gif" passes and "image/png,text/plain" fails at its second piece.
        const auto comma = value.find(',');
        if (!value.substr(0, comma).starts_with(prefix)) return false;
        if (comma == std::string_view::npos) return true;
        value.remove_prefix(comma + 1);
    }
}

// Checks one condition of the policy against the context; adds the fields it covers.
void check(const nlohmann::json& condition, const Fields& context, std::size_t file_size,
           std::set<std::string, std::less<>>& covered) {
    // An object condition asks for exact equality, member by member. A text for a field the form
    // lacks fails; any other value for such a field passes and just marks the name as covered.
    if (condition.is_object()) {
        for (const auto& [member, value] : condition.items()) {
            auto name = lower(member);
            const auto field = context.find(name);
            if (field != context.end()) {
                if (!value.is_string() || value.get_ref<const std::string&>() != field->second) {
                    throw condition_failed();
                }
            } else if (value.is_string()) {
                throw condition_failed();
            }
            covered.insert(std::move(name));
        }
        return;
    }
    if (!condition.is_array() || condition.size() != 3 || !condition[0].is_string()) {
        throw invalid_form();
    }
    const auto& operation = condition[0].get_ref<const std::string&>();
    if (operation == "content-length-range") {
        const auto minimum = non_negative(condition[1]);
        const auto maximum = non_negative(condition[2]);
        if (!minimum || !maximum) throw invalid_form();
        // Both bounds are inclusive: 5 to 5 accepts the five bytes of "hello". A file below the
        // minimum gets the same error as one above the maximum. The condition covers no field.
        if (file_size < *minimum || file_size > *maximum) {
            throw AwsError("EntityTooLarge", "POST content length condition failed", 400);
        }
        return;
    }
    if (operation != "eq" && operation != "starts-with") throw invalid_form();
    if (!condition[1].is_string() || !condition[2].is_string()) throw invalid_form();
    std::string_view reference = condition[1].get_ref<const std::string&>();
    if (!reference.starts_with('$')) throw invalid_form();
    // Field names are stored in lower case, so "$Content-Type" in a policy has to be lowered to
    // find its field.
    auto name = lower(reference.substr(1));
    const auto& expected = condition[2].get_ref<const std::string&>();
    const auto field = context.find(name);
    // An absent field reads as empty text, so "eq" with "" holds for it. The ""sv matters: with a
    // plain "" both branches would become a temporary std::string and the view would dangle.
    const std::string_view value = field == context.end() ? ""sv : field->second;
    const bool holds = operation == "eq" ? value == expected : starts_with(name, value, expected);
    if (!holds) throw condition_failed();
    covered.insert(std::move(name));
}

// The policy cannot vouch for itself or for the signature computed over it, so these two need no
// condition.
bool exempt(std::string_view name) {
    return name == "policy" || name == "x-amz-signature" || name.starts_with("x-ignore-");
}

// The fields that become headers of the PUT. Others, such as cache-control, still need cover by
// the policy but are not passed on.
bool forwarded(std::string_view name) {
    return name == "content-type" || name == "x-amz-acl" || name == "x-amz-tagging" ||
           name.starts_with("x-amz-meta-") || name.starts_with("x-amz-server-side-encryption");
}

bool success_status(std::string_view status) {
    return status == "200" || status == "201" || status == "204";
}

}  // namespace

Permit admit() {
    // Built once, on the first call, even when threads race for it. The pool gets no reserve, so
    // callers that are not verified may take both permits.
    static permits::PermitPool pool(admission_permits);
    auto permit = pool.take();
    if (!permit) throw AwsError("SlowDown", "POST upload concurrency limit reached; retry", 503);
    // The move empties the permit inside the optional, so destroying that one gives nothing back
    // and the permit stays counted for the caller.
    return std::move(*permit);
}

std::optional<std::string> parameter(std::string_view value, std::string_view name) {
    auto semicolon = value.find(';');
    while (semicolon != std::string_view::npos) {
        value.remove_prefix(semicolon + 1);
        // Found before the `continue` below, so that a skipped piece still moves the loop on.
        // Quotes are not honoured here: `filename="a;b.txt"` is cut at the semicolon and yields
        // "a".
        semicolon = value.find(';');
        const auto piece = models::utf8::trim_white_space(value.substr(0, semicolon));
        const auto equals = piece.find('=');
        if (equals == std::string_view::npos || piece.substr(0, equals) != name) continue;
        // Only the first "=" separates name and value, so "boundary=x=y" gives "x=y".
        auto text = piece.substr(equals + 1);
        while (text.starts_with('"')) text.remove_prefix(1);
        while (text.ends_with('"')) text.remove_suffix(1);
        return std::string(text);
    }
    return std::nullopt;
}

Upload parse(std::string_view content_type, std::string_view body) {
    if (body.size() > max_form_bytes) {
        throw AwsError("EntityTooLarge", "POST form exceeds 16MiB limit", 413);
    }
    const auto boundary = parameter(content_type, "boundary");
    if (!boundary || boundary->empty() || boundary->size() > max_boundary) throw invalid_form();
    for (const char c : *boundary) {
        if (!boundary_character(c)) throw invalid_form();
    }
    const std::string delimiter = "--" + *boundary;
    // The CR LF before a delimiter belongs to the delimiter, not to the content. A line break
    // inside a file is kept unless the boundary follows it.
    const std::string separator = "\r\n" + delimiter;
    if (!body.starts_with(delimiter)) throw invalid_form();
    std::size_t at = delimiter.size();

    Upload upload;
    bool file_seen = false;
    // At the top of each round `at` stands just behind a delimiter: "--" there closes the form, CR
    // LF opens another part, and anything else is refused. That also catches content that happens
    // to hold the delimiter followed by other bytes.
    while (true) {
        const auto after = body.substr(at);
        if (after.starts_with("--")) {
            const auto rest = after.substr(2);
            if (!rest.empty() && rest != "\r\n") throw invalid_form();
            if (!file_seen) throw invalid_form();
            return upload;
        }
        if (!after.starts_with("\r\n")) throw invalid_form();
        at += 2;
        // The window fits the longest allowed block plus its blank line, so a part without a blank
        // line is given up early instead of being searched to the end of the body.
        const auto block_end = body.substr(at, max_header_block + 4).find("\r\n\r\n");
        if (block_end == std::string_view::npos || block_end > max_header_block) {
            throw invalid_form();
        }
        const auto block = body.substr(at, block_end);
        if (!models::utf8::valid(block)) throw invalid_form();
        const auto value = disposition(block);
        auto name = parameter(value, "name");
        if (!name) throw invalid_form();
        const auto content_start = at + block_end + 4;
        const auto content_end = body.find(separator, content_start);
        if (content_end == std::string_view::npos) throw invalid_form();
        const auto content = body.substr(content_start, content_end - content_start);
        at = content_end + separator.size();

        // Lowered before it is stored, so "key" and "KEY" are the same field and the second one is
        // refused as a duplicate.
        const auto field = lower(*name);
        if (field == "file") {
            auto filename = parameter(value, "filename");
            if (!filename || file_seen) throw invalid_form();
            file_seen = true;
            upload.filename = std::move(*filename);
            // File bytes are taken as they are; the UTF-8 and control character checks apply to
            // fields only.
            upload.content = std::string(content);
            continue;
        }
        // Fields must come before the file, and the file does not count towards max_fields.
        if (file_seen || upload.fields.size() >= max_fields || !field_value(content)) {
            throw invalid_form();
        }
        if (!upload.fields.emplace(field, std::string(content)).second) throw invalid_form();
    }
}

std::string Upload::key() const {
    const auto field = fields.find("key");
    if (field == fields.end()) throw invalid_form();
    auto key = replace_all(field->second, "${filename}", base_name(filename));
    // An empty key would make the PUT address the bucket itself.
    if (key.empty()) {
        throw AwsError("InvalidArgument", "User key must have a length greater than 0.", 400);
    }
    return key;
}

AwsRequest Upload::request(std::string_view bucket, std::string_view host,
                           std::string_view request_id, models::date_time::Instant now) const {
    const auto policy = policy_document(fields);
    if (!policy.is_object()) throw invalid_form();
    const auto expiration = policy.find("expiration");
    if (expiration == policy.end() || !expiration->is_string()) throw invalid_form();
    const auto expires =
        models::date_time::parse_rfc3339(expiration->get_ref<const std::string&>());
    if (!expires) throw invalid_form();
    // The expiration instant itself is already too late: a policy ending at 08:00:00 is refused at
    // 08:00:00.
    if (!(now < *expires)) throw AwsError("AccessDenied", "POST policy has expired", 403);

    // The key is expanded before the conditions run, so the policy judges the name really stored:
    // "up/${filename}" with the file "dir/photo.jpg" is checked as "up/photo.jpg".
    const auto object_key = key();
    Fields context = fields;
    context["key"] = object_key;
    // Overwrites any "bucket" field of the form with the bucket addressed. As the context always
    // holds this entry, a policy that does not mention the bucket fails the cover check.
    context["bucket"] = std::string(bucket);
    const auto conditions = policy.find("conditions");
    if (conditions == policy.end() || !conditions->is_array()) throw invalid_form();
    std::set<std::string, std::less<>> covered;
    // Conditions are joined by "and": the first that fails throws. Cover can be judged only after
    // all have run.
    for (const auto& condition : *conditions) check(condition, context, content.size(), covered);

    for (const auto& [name, value] : context) {
        if (!exempt(name) && !covered.contains(name)) {
            throw AwsError("AccessDenied", "POST form field is not covered by policy", 403);
        }
    }
    if (fields.contains("success_action_redirect") || fields.contains("redirect")) {
        throw AwsError("NotImplemented", "POST redirects are not supported", 501);
    }

    AwsRequest put;
    put.headers["host"] = std::string(host);
    for (const auto& [name, value] : context) {
        if (forwarded(name)) put.headers[name] = value;
    }
    // Checked here too, because success runs only once the PUT has been answered, too late to
    // refuse the form.
    if (const auto status = fields.find("success_action_status");
        status != fields.end() && !success_status(status->second)) {
        throw invalid_form();
    }
    const auto credential = fields.find("x-amz-credential");
    if (credential == fields.end()) throw invalid_form();
    std::vector<std::string_view> parts;
    std::string_view rest = credential->second;
    // Cuts at each slash and keeps empty pieces; the remainder after the last slash is added
    // below. Five parts thus mean exactly four slashes, and the third part is the region.
    for (auto slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
        parts.push_back(rest.substr(0, slash));
        rest.remove_prefix(slash + 1);
    }
    parts.push_back(rest);
    if (parts.size() != 5) throw invalid_form();

    put.service = ServiceName("s3");
    put.method = "PUT";
    // Slashes inside the key are encoded as well, so "up/photo.jpg" in bucket "b" becomes
    // "/b/up%2Fphoto%2Ejpg".
    put.path = "/" + std::string(bucket) + "/" + models::query::percent_encode(object_key);
    put.region = Region(std::string(parts[2]));
    put.body = Body(content);
    put.request_id = std::string(request_id);
    put.anonymous = false;
    return put;
}

AwsResponse Upload::success(AwsResponse put, std::string_view bucket, std::string_view key) const {
    const auto field = fields.find("success_action_status");
    const std::string status = field == fields.end() ? "204" : field->second;
    if (!success_status(status)) throw invalid_form();
    if (status != "201") {
        // For 200 and 204 only the status changes; the PUT's headers and body stay as they came.
        put.status = status == "200" ? 200 : 204;
        return put;
    }
    XmlNode root("PostResponse");
    // The location is a path without scheme or host, and a PUT reply without an ETag yields an
    // empty element.
    root.add_text("Location", "/" + std::string(bucket) + "/" + std::string(key))
        .add_text("Bucket", std::string(bucket))
        .add_text("Key", std::string(key))
        .add_text("ETag", put.header("etag").value_or(""));
    put.status = 201;
    put.content_type = std::string(s3family::encode::xml_content_type);
    put.body = Body(models::xml::document(root));
    return put;
}

}  // namespace quoravin::routes::s3::post
