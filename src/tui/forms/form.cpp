/*
 * Builds change forms and decides whether they may be carried out. `Form::validate` first checks
 * each field by itself in `check_field` (size, blankness, control characters, then its kind), and
 * after that applies rules that span fields or depend on the service and action. The checks report
 * by throwing through `refuse`, so the first failing one supplies the message and later ones do
 * not run. A dead-letter policy can be typed as raw text or as separate fields; `Form::redrive`
 * picks the one that counts, and the queue checks use its result.
 */
#include "tui/forms/form.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "models/aws/tags.hpp"
#include "models/json/cursor.hpp"
#include "models/json/reader.hpp"

namespace quoravin::tui::forms {

using clients::aws_http::ApiError;

std::string_view action_label(Action action) {
    // Indexed by the numeric value of `Action`, so the order must match the enum: UploadObject is
    // 4 and finds "Upload object". A new action needs its label at the same position.
    static constexpr std::array<std::string_view, 11> labels = {
        "Create",          "Edit",
        "Delete",          "Send message",
        "Upload object",   "Download object",
        "Start instance",  "Stop instance",
        "Reboot instance", "Terminate instance",
        "Create stream"};
    auto index = static_cast<std::size_t>(action);
    // A value outside the enum, possible through a cast, falls back to "Create" and does not read
    // past the array.
    return index < labels.size() ? labels[index] : "Create";
}

namespace {

// Counted in bytes and applied to each field's value, whatever its kind.
constexpr std::size_t field_limit = 65536;
constexpr std::string_view tags_message =
    "Tags: use a JSON object with unique keys and string values (maximum 50)";
constexpr std::string_view dlq_differ = "DLQ must differ and have the same queue type";

// Does not return, which is why callers may dereference a pointer or optional right after testing
// it and refusing.
[[noreturn]] void refuse(std::string_view message) { throw ApiError::local(message); }

[[noreturn]] void refuse_field(const Field& field, std::string_view text) {
    refuse(field.label + ": " + std::string(text));
}

bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

// Decimal digits with at most one leading "+", below 2^64.
std::optional<std::uint64_t> unsigned_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the product cannot wrap. For 18446744073709551615 the last
        // step compares 1844674407370955161 with the same number and passes; a final 6 lowers the
        // bound by one and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

// The code point that starts at `at` and its length; a stray byte counts as itself.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
    auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80    ? 1
                         : lead >= 0xf0 ? 4
                         : lead >= 0xe0 ? 3
                         : lead >= 0xc0 ? 2
                                        : 1;
    if (at + length > text.size()) return {lead, 1};
    // The mask keeps the payload bits of the lead byte. For E3 80 80 the length is 3, the mask
    // 0x0f leaves 3, and two shifts by 6 give U+3000, the ideographic space.
    char32_t value = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i)
        value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3f);
    return {value, length};
}

// True when the text holds nothing but Unicode white space.
bool blank(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        auto [c, length] = decode_at(text, at);
        if (!unicode_space(c)) return false;
        at += length;
    }
    return true;
}

// A code point 0..31 or 127..159 (U+0080..U+009F are C2 80..C2 9F in UTF-8).
bool has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return true;
        // Looking for C2 as a byte is enough, because in UTF-8 it occurs only as a lead byte. "é"
        // is C3 A9 and passes; U+0085 is C2 85 and is refused.
        if (c == 0xc2 && i + 1 < text.size()) {
            auto n = static_cast<unsigned char>(text[i + 1]);
            if (n >= 0x80 && n <= 0x9f) return true;
        }
    }
    return false;
}

// Turns a parse failure into an empty result, so each caller can refuse with its own message.
std::optional<nlohmann::json> json_document(std::string_view text) {
    try {
        return models::json::parse(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The pointer refers into `value` and lives only as long as it. Null covers three cases alike: not
// an object, no such key, and a member that is not a string.
const std::string* string_member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto found = value.find(key);
    if (found == value.end() || !found->is_string()) return nullptr;
    return &found->get_ref<const std::string&>();
}

// Accepts the count as a JSON integer or as decimal text, so 5 and "5" both give 5. A negative
// number, a fraction such as 5.0 and other types give nothing.
std::optional<std::uint64_t> receive_count(const nlohmann::json& policy) {
    auto found = policy.find("maxReceiveCount");
    if (found == policy.end()) return std::nullopt;
    if (found->is_number_unsigned()) return found->get<std::uint64_t>();
    if (found->is_number_integer()) {
        auto value = found->get<std::int64_t>();
        if (value >= 0) return static_cast<std::uint64_t>(value);
        return std::nullopt;
    }
    if (found->is_string()) return unsigned_number(found->get_ref<const std::string&>());
    return std::nullopt;
}

std::string_view after_last_colon(std::string_view arn) {
    auto colon = arn.rfind(':');
    return colon == std::string_view::npos ? arn : arn.substr(colon + 1);
}

void check_dead_letter(const Form& form, const Field& field) {
    // Empty text means no dead-letter queue, which is a valid choice.
    if (field.value.empty()) return;
    auto policy = json_document(field.value);
    if (!policy) refuse_field(field, "invalid JSON");
    const auto* arn = string_member(*policy, "deadLetterTargetArn");
    if (!arn) refuse_field(field, "deadLetterTargetArn required");
    auto count = receive_count(*policy);
    if (!count || *count < 1 || *count > 1000 || arn->size() < 12 ||
        !arn->starts_with("arn:aws:sqs:"))
        refuse_field(field, "valid DLQ ARN and maxReceiveCount 1..1000 required");
    // Without an existing queue there is nothing to compare with here; `check_queue_policy`
    // compares with the typed name instead.
    if (!form.resource) return;
    const auto& details = form.resource->details;
    if (details.is_object()) {
        auto attributes = details.find("Attributes");
        if (attributes != details.end()) {
            const auto* own = string_member(*attributes, "QueueArn");
            if (own && *own == *arn) refuse_field(field, dlq_differ);
        }
    }
    // Both must be FIFO or both standard, judged by the suffix: "orders.fifo" cannot use a target
    // ending in ":dead".
    if (ends_with(form.resource->name, ".fifo") != ends_with(*arn, ".fifo"))
        refuse_field(field, dlq_differ);
}

void check_field(const Form& form, const Field& field) {
    // The size limit comes first, so the scans and parsers below work on bounded text.
    if (field.value.size() > field_limit) refuse_field(field, "value is too long");
    if (field.required && blank(field.value)) refuse_field(field, "required");
    if (has_control(field.value)) refuse_field(field, "control characters are not allowed");
    // Text fields match no branch and have passed by now. A new kind that needs a check must get
    // its own branch, or it passes silently too.
    std::visit(
        [&](const auto& kind) {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, NumberKind>) {
                auto number = unsigned_number(field.value);
                if (!number) refuse_field(field, "use a whole nonnegative integer");
                if (*number < kind.min || *number > kind.max)
                    refuse_field(field, "must be " + std::to_string(kind.min) + ".." +
                                            std::to_string(kind.max));
            } else if constexpr (std::is_same_v<Kind, ChoiceKind>) {
                if (std::find(kind.options.begin(), kind.options.end(), field.value) ==
                    kind.options.end())
                    refuse_field(field, "choose an available value");
            } else if constexpr (std::is_same_v<Kind, TagsKind>) {
                // The map is discarded; the call is made for the ApiError it throws on bad input.
                parse_tags(field.value);
            } else if constexpr (std::is_same_v<Kind, RedrivePolicyKind>) {
                check_dead_letter(form, field);
            }
        },
        field.kind);
}

// The pointer refers into `form.fields` and is invalid once that vector is resized. With duplicate
// keys the first one wins, as in `Form::set`.
const Field* first_field(const Form& form, std::string_view key) {
    for (const auto& field : form.fields)
        if (field.key == key) return &field;
    return nullptr;
}

void check_queue_name(const Form& form) {
    constexpr std::string_view message =
        "Name: use 1..80 letters, digits, hyphen or underscore; FIFO requires .fifo suffix";
    const auto* name = first_field(form, "name");
    if (!name) refuse(message);
    std::string_view value = name->value;
    // The suffix is cut off before the character check because its dot is not allowed elsewhere.
    // "orders.fifo" leaves "orders"; ".fifo" alone leaves an empty stem and is refused. The limit
    // of 80 includes the suffix.
    bool fifo_name = value.size() >= 5 && ends_with(value, ".fifo");
    auto stem = fifo_name ? value.substr(0, value.size() - 5) : value;
    if (value.size() > 80 || stem.empty()) refuse(message);
    for (char c : stem) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-';
        if (!allowed) refuse(message);
    }
    const auto* fifo = first_field(form, "fifo");
    // A form without a "fifo" field counts as standard, so its name must not end in ".fifo".
    bool wants_fifo = fifo && fifo->value == "true";
    if (wants_fifo != ends_with(value, ".fifo")) refuse(message);
}

void check_queue_policy(const Form& form) {
    auto policy_text = form.redrive();
    if (policy_text.empty()) return;
    auto policy = json_document(policy_text);
    if (!policy) refuse("Redrive policy: invalid JSON");
    const auto* arn = string_member(*policy, "deadLetterTargetArn");
    if (!arn) refuse("Redrive policy: DLQ ARN required");
    // An existing queue keeps its own name; only a form without a resource is judged by the typed
    // one.
    std::string_view queue =
        form.resource ? std::string_view(form.resource->name) : form.value("name");
    // Only the last ARN segment is compared with the name: for
    // "arn:aws:sqs:us-east-1:111122223333:jobs" that is "jobs", so a queue named "jobs" cannot be
    // its own target.
    if (ends_with(*arn, ".fifo") != ends_with(queue, ".fifo") || after_last_colon(*arn) == queue)
        refuse(dlq_differ);
}

// Four decimal numbers 0..255 joined by dots, without leading zeros.
bool ipv4_address(std::string_view text) {
    int parts = 0;
    while (true) {
        auto dot = text.find('.');
        // On the last part `dot` is npos and substr takes the rest of the text.
        auto part = text.substr(0, dot);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
        auto number = unsigned_number(part);
        // `unsigned_number` allows a leading plus, which an address part must not have.
        if (!number || part[0] == '+' || *number > 255) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return parts == 4;
}

bool bucket_name(std::string_view name) {
    // The length test must come first: `front` and `back` below need a non-empty name.
    if (name.size() < 3 || name.size() > 63) return false;
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
            return false;
    }
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!alnum(name.front()) || !alnum(name.back())) return false;
    if (name.find("..") != std::string_view::npos) return false;
    return !ipv4_address(name);
}

void check_logs(const Form& form) {
    if (const auto* retention = first_field(form, "retention");
        retention && !retention->value.empty()) {
        static constexpr std::array<std::uint64_t, 22> days = {
            1,   3,   5,   7,   14,   30,   60,   90,   120,  150,  180,
            365, 400, 545, 731, 1096, 1827, 2192, 2557, 2922, 3288, 3653};
        // Text that is not a number becomes 0, which is not in the list, so one message covers
        // both mistakes.
        auto number = unsigned_number(retention->value).value_or(0);
        if (std::find(days.begin(), days.end(), number) == days.end())
            refuse("Retention: use a supported number of days or blank for never expire");
    }
    // Forms for log actions without a name field skip this check.
    if (const auto* name = first_field(form, "name")) {
        const auto& value = name->value;
        if (value.empty() || value.size() > 512 || value.find_first_of(":*") != std::string::npos)
            refuse("Log name: invalid name");
    }
}

}  // namespace

Field Field::text(std::string key, std::string label, std::string value, bool required) {
    Field field;
    field.key = std::move(key);
    field.label = std::move(label);
    // Copied before the next line moves `value` away; swapping the two would leave the baseline
    // without its text and make the field look changed.
    field.baseline = value;
    field.value = std::move(value);
    field.kind = TextKind{};
    field.required = required;
    return field;
}

Field Field::choice(std::string key, std::string label, std::string value,
                    std::vector<std::string> options) {
    // Not marked required, since `check_field` already demands one of the options; a blank passes
    // only if it is an option itself.
    auto field = text(std::move(key), std::move(label), std::move(value), false);
    field.kind = ChoiceKind{std::move(options)};
    return field;
}

Field Field::number(std::string key, std::string label, std::string value, std::uint64_t min,
                    std::uint64_t max) {
    // Required, so a blank number is reported as "required" before the number check can complain.
    auto field = text(std::move(key), std::move(label), std::move(value), true);
    field.kind = NumberKind{min, max};
    return field;
}

Field Field::tags(const nlohmann::json& tags) {
    // The `replace` handler swaps invalid UTF-8 for the replacement character; by default `dump`
    // would throw on it.
    auto field = text("tags", "Tags (JSON object)",
                      tags.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), true);
    field.kind = TagsKind{};
    return field;
}

Form Form::create(Service service, Action action, std::string region,
                  std::optional<Resource> resource) {
    Form form;
    form.service = service;
    form.action = action;
    form.region = std::move(region);
    form.resource = std::move(resource);
    return form;
}

void Form::set(std::string_view key, std::string_view text) {
    for (auto& field : fields) {
        if (field.key == key) {
            // Leaves the baseline alone, so typing the prepared text back makes the field
            // unchanged again.
            field.value = std::string(text);
            return;
        }
    }
}

// The view points into the field, so do not keep it across a `set` of that key. A missing field
// and an empty one look the same.
std::string_view Form::value(std::string_view key) const {
    const auto* field = first_field(*this, key);
    return field ? std::string_view(field->value) : std::string_view();
}

bool Form::dirty() const {
    return std::any_of(fields.begin(), fields.end(), [](const Field& f) { return f.changed(); });
}

// If "dlq" or "maxReceiveCount" was changed, the policy is built from those two and the
// "RedrivePolicy" text is ignored, even if edited. Otherwise that text is returned exactly as it
// stands.
std::string Form::redrive() const {
    bool changed = std::any_of(fields.begin(), fields.end(), [](const Field& f) {
        return (f.key == "dlq" || f.key == "maxReceiveCount") && f.changed();
    });
    if (!changed) return std::string(value("RedrivePolicy"));
    auto dlq = value("dlq");
    // Clearing the target yields an empty policy, whatever the count says.
    if (dlq.empty()) return {};
    std::uint64_t count = 0;
    if (const auto* field = first_field(*this, "maxReceiveCount"))
        count = unsigned_number(field->value).value_or(0);
    // A target ending in ":dead" with count "5" gives an object whose maxReceiveCount is the
    // number 5, not text. A missing or unreadable count becomes 0.
    nlohmann::json policy = {{"deadLetterTargetArn", std::string(dlq)}, {"maxReceiveCount", count}};
    return policy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Field checks run before the combined rules, so a malformed field is named by its own label
// first.
void Form::validate() const {
    for (const auto& field : fields) check_field(*this, field);
    if (service == Service::Sqs && action == Action::Create) check_queue_name(*this);
    if (service == Service::Sqs && (action == Action::Create || action == Action::Edit)) {
        check_queue_policy(*this);
        return;
    }
    if (action == Action::SendMessage) {
        // The target's name tells whether it is FIFO. Since `value` gives empty for a missing
        // field, a form without "group" or "dedup" is refused like one with them blank.
        if (resource && ends_with(resource->name, ".fifo") &&
            (value("group").empty() || value("dedup").empty()))
            refuse("FIFO requires message group and deduplication IDs");
        const auto* body = first_field(*this, "body");
        if (!body || body->value.empty() || body->value.size() > 1048576)
            refuse("Message body must contain 1..1048576 bytes");
    }
    if (service == Service::S3 && action == Action::Create) {
        const auto* name = first_field(*this, "name");
        if (!name || !bucket_name(name->value))
            refuse("Bucket name must be a valid 3..63 character DNS name");
    }
    if (action == Action::UploadObject) {
        auto key = value("key");
        // Counted in bytes, so a key of 600 two-byte characters makes 1200 and is too long.
        if (key.empty() || key.size() > 1024) refuse("Object key must contain 1..1024 bytes");
    }
    if (service == Service::Logs) check_logs(*this);
}

// Walks the text member by member and does not build a JSON document, so that a repeated key can
// be seen and refused.
std::map<std::string, std::string> parse_tags(std::string_view text) {
    std::map<std::string, std::string> tags;
    models::json::Cursor cursor(text);
    try {
        if (cursor.peek_kind() != models::json::Kind::Object) refuse(tags_message);
        cursor.begin_object();
        bool first = true;
        while (cursor.next_member(first)) {
            if (cursor.peek_kind() != models::json::Kind::String) refuse(tags_message);
            std::string key(cursor.read_string());
            cursor.expect_colon();
            if (cursor.peek_kind() != models::json::Kind::String) refuse(tags_message);
            std::string value(cursor.read_string());
            if (!models::aws::tags::acceptable(key, value, {})) refuse(tags_message);
            // `emplace` does not overwrite: for {"a":"1","a":"2"} the second insert reports false
            // and the whole text is refused.
            if (!tags.emplace(std::move(key), std::move(value)).second) refuse(tags_message);
        }
        cursor.end_object();
    } catch (const models::json::SyntaxError&) {
        refuse(tags_message);
    }
    // Counted after the loop, when `tags` holds one entry per member because duplicates were
    // already refused.
    if (tags.size() > models::aws::tags::Limits{}.most_tags) refuse(tags_message);
    // Blanks after the closing brace are fine, but {"a":"b"} x is refused, so extra text is not
    // silently dropped.
    while (!cursor.at_end()) {
        int c = cursor.skip_blanks();
        if (c == -1) break;
        refuse("Tags: trailing input");
    }
    return tags;
}

}  // namespace quoravin::tui::forms
