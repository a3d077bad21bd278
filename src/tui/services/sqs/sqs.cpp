/*
 * Turns SQS queues into console rows and forms, and a filled form back into calls. list gives rows
 * whose id is the queue URL, details adds attributes and tags to a copy of such a row, and form
 * starts its fields from those details. plan then compares each value with the baseline its field
 * started from and returns the calls without sending them. The id must stay the URL along this
 * whole path, because the calls on an existing queue take it from there.
 */
#include "tui/services/sqs/sqs.hpp"

#include "models/json/reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <utility>

namespace quoravin::tui::services::sqs {

namespace {

using clients::aws_http::ApiError;
using forms::Action;
using forms::Field;
using forms::Form;

// Equals the MaxResults that list asks for, so the two belong together when either changes.
constexpr std::size_t kQueueRowLimit = 1000;
// These names double as form field keys: attribute_map looks each one up in the form under the
// same text, so a name added here needs a field with that key in queue_fields.
constexpr std::array<std::string_view, 4> kQueueAttributes{
    "VisibilityTimeout", "MessageRetentionPeriod", "DelaySeconds", "RedrivePolicy"};
constexpr std::string_view kQueueNote =
    "Queue name and type are immutable. Counts are approximate. Tags may apply in separate "
    "requests.";

std::string name_of(const std::string& url) {
    auto slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

// Goes by the suffix alone, case-sensitively, so list can label a queue without a further request
// for its attributes.
bool fifo_name(std::string_view name) { return name.size() >= 5 && name.ends_with(".fifo"); }

// SQS sends its counts as JSON strings. A missing or non-string count is shown as unknown and does
// not fail the details.
std::string count(const nlohmann::json& attributes, std::string_view name) {
    auto found = attributes.find(name);
    if (found != attributes.end() && found->is_string()) return found->get<std::string>();
    return "unknown";
}

// The pointer leads into form.fields and is no longer valid once a field is added. Null means the
// form has no such field.
const Field* field_of(const Form& form, std::string_view key) {
    for (const auto& field : form.fields) {
        if (field.key == key) return &field;
    }
    return nullptr;
}

// The last argument marks the call as mutating; the reads in list and details go through json
// instead.
Call sqs_call(std::string_view operation, const nlohmann::json& body) {
    return Call::json("sqs", operation, body, true);
}

// Empty when the form has no resource, as with Create, which does not use it.
std::string queue_url(const Form& form) {
    return form.resource ? form.resource->id : std::string();
}

// Starting from an object makes an empty map come out as {} and not as null.
nlohmann::json tags_json(const std::map<std::string, std::string>& tags) {
    auto out = nlohmann::json::object();
    for (const auto& [key, value] : tags) out[key] = value;
    return out;
}

// The attribute of the queue's details when it is a JSON string, else `fallback`.
std::string attribute(const std::optional<Resource>& queue, std::string_view name,
                      std::string fallback) {
    // Each level is checked before it is entered, so a queue whose details were not loaded also
    // ends in the fallback.
    if (!queue || !queue->details.is_object()) return fallback;
    auto attributes = queue->details.find("Attributes");
    if (attributes == queue->details.end() || !attributes->is_object()) return fallback;
    auto found = attributes->find(name);
    if (found == attributes->end() || !found->is_string()) return fallback;
    return found->get<std::string>();
}

// Takes the count as a number or as text: 5, "5" and "+5" all give 5. A missing, negative,
// fractional, non-digit or overflowing count gives 10, the same default a queue without a policy
// gets.
std::uint64_t max_receives(const nlohmann::json& policy) {
    if (!policy.is_object()) return 10;
    auto found = policy.find("maxReceiveCount");
    if (found == policy.end()) return 10;
    if (found->is_number_unsigned()) return found->get<std::uint64_t>();
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(found->get<std::int64_t>());
    if (!found->is_string()) return 10;
    std::string_view text = found->get_ref<const std::string&>();
    // from_chars accepts no leading plus sign, so one is removed; "++5" then fails the digit
    // check.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 10;
    std::uint64_t value = 0;
    // Only digits are left here, so the error still to be caught is a value beyond 64 bits.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return 10;
    return value;
}

// The account segment before the queue name in its URL, when it is 12 ASCII digits.
std::optional<std::string> account_of(const std::string& url) {
    auto last = url.rfind('/');
    if (last == std::string::npos || last == 0) return std::nullopt;
    auto before = url.rfind('/', last - 1);
    auto start = before == std::string::npos ? 0 : before + 1;
    auto account = url.substr(start, last - start);
    if (account.size() != 12 ||
        !std::all_of(account.begin(), account.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return account;
}

// Appends the fields that Create and Edit share, starting from the queue's attributes or, without
// a queue, from the defaults such as 345600 seconds (4 days) of retention. The order counts:
// RedrivePolicy must be in the form before the policy is read back from it, and that policy then
// gives the dlq and maxReceiveCount fields their initial values.
void queue_fields(Form& form, const AwsHttp& client, const std::string& region,
                  const std::optional<Resource>& queue, const std::stop_token& stop) {
    form.fields.push_back(Field::number("VisibilityTimeout", "Visibility timeout (seconds)",
                                        attribute(queue, "VisibilityTimeout", "30"), 0, 43200));
    form.fields.push_back(Field::number("MessageRetentionPeriod", "Retention (seconds)",
                                        attribute(queue, "MessageRetentionPeriod", "345600"), 60,
                                        1209600));
    form.fields.push_back(Field::number("DelaySeconds", "Delivery delay (seconds)",
                                        attribute(queue, "DelaySeconds", "0"), 0, 900));
    auto redrive = Field::text("RedrivePolicy", "Dead-letter policy (JSON; blank removes)",
                               attribute(queue, "RedrivePolicy", ""), false);
    redrive.kind = forms::RedrivePolicyKind{};
    form.fields.push_back(std::move(redrive));
    if (queue) {
        auto found = queue->details.find("Tags");
        form.fields.push_back(
            Field::tags(found == queue->details.end() ? nlohmann::json() : *found));
    } else {
        form.fields.push_back(Field::tags(nlohmann::json::object()));
    }

    // Text that does not parse becomes a JSON null, which leaves `current` empty and makes
    // max_receives return 10.
    auto policy = models::json::parse_if(form.value("RedrivePolicy")).value_or(nullptr);
    std::string current;
    if (policy.is_object()) {
        auto found = policy.find("deadLetterTargetArn");
        if (found != policy.end() && found->is_string()) current = found->get<std::string>();
    }
    std::vector<std::string> choices{""};
    try {
        // One page of queues is read, without following its token; a current target beyond that
        // page is added after the loop.
        auto page = sqs::list(client, region, std::nullopt, stop);
        for (const auto& row : page.rows) {
            // SQS requires a dead-letter queue to have the same type as its source, and a queue is
            // not offered as its own target. For a new queue the type is still open, so both types
            // are listed.
            if (queue && (row.id == queue->id || fifo_name(row.name) != fifo_name(queue->name)))
                continue;
            // The ARN needs the account number, so a URL without one is left out. In us-east-1,
            // account 000000000000 and queue q1 give arn:aws:sqs:us-east-1:000000000000:q1.
            auto account = account_of(row.id);
            if (!account) continue;
            choices.push_back("arn:aws:sqs:" + region + ":" + *account + ":" + row.name);
        }
    } catch (const ApiError&) {
        // The form is still offered: the choices are then the blank and the current ARN.
    }
    // Keeps the field's initial value among its choices when the target lies in another region, is
    // past the first page or could not be listed.
    if (!current.empty() && std::find(choices.begin(), choices.end(), current) == choices.end())
        choices.push_back(current);
    form.fields.push_back(
        Field::choice("dlq", "Dead-letter queue (blank removes)", current, std::move(choices)));
    form.fields.push_back(Field::number("maxReceiveCount", "Maximum receives before DLQ",
                                        std::to_string(max_receives(policy)), 1, 1000));
}

// Create sends all four attributes, blank ones included. Edit sends just those that differ from
// their baseline: a delay changed from 0 to 5 gives {"DelaySeconds":"5"}. A policy that becomes
// blank differs as well, so it is sent as an empty string, which removes it.
nlohmann::json attribute_map(const Form& form, bool create) {
    auto attributes = nlohmann::json::object();
    for (auto name : kQueueAttributes) {
        // The redrive setting is spread over the RedrivePolicy, dlq and maxReceiveCount fields, so
        // it is asked of the form and not read from one field.
        std::string candidate =
            name == "RedrivePolicy" ? form.redrive() : std::string(form.value(name));
        if (!create) {
            // Without a field there is no baseline to compare with, so an empty value is then what
            // counts as unchanged.
            const Field* field = field_of(form, name);
            if (field ? candidate == field->baseline : candidate.empty()) continue;
        }
        attributes[std::string(name)] = candidate;
    }
    return attributes;
}

}  // namespace

Page list(const AwsHttp& client, const std::string& region, const std::optional<std::string>& token,
          std::stop_token stop) {
    nlohmann::json body = {{"MaxResults", 1000}};
    if (token) body["NextToken"] = *token;
    auto reply = json(client, region, "sqs", "ListQueues", body, std::move(stop));
    Page page;
    // Read before the rows, so that a reply without QueueUrls still hands on its continuation
    // token.
    page.next = next(reply, "NextToken");
    if (!reply.is_object() || !reply.contains("QueueUrls")) return page;
    for (const auto& url : array(reply, "QueueUrls")) {
        // One malformed entry fails the whole page, so no queue goes missing unnoticed.
        if (!url.is_string()) throw ApiError::local("Malformed queue URL");
        auto text = url.get<std::string>();
        auto row = Resource::create(text, ResourceKind::Queue, region, {{"QueueUrl", text}});
        row.name = name_of(text);
        row.summary = fifo_name(row.name) ? "FIFO" : "Standard";
        page.push(std::move(row), kQueueRowLimit);
    }
    return page;
}

// Makes two requests, and an error in either one fails the whole operation. The attributes have to
// be an object because the summary is read from them; missing tags are accepted and become an
// empty object.
Resource details(const AwsHttp& client, const Resource& queue, std::stop_token stop) {
    Resource copy = queue;
    auto attributes_reply =
        json(client, copy.region, "sqs", "GetQueueAttributes",
             {{"QueueUrl", copy.id}, {"AttributeNames", nlohmann::json::array({"All"})}}, stop);
    if (!attributes_reply.is_object() || !attributes_reply.contains("Attributes") ||
        !attributes_reply["Attributes"].is_object())
        throw ApiError::local("Malformed queue attributes");
    auto tags_reply =
        json(client, copy.region, "sqs", "ListQueueTags", {{"QueueUrl", copy.id}}, stop);
    const auto& attributes = attributes_reply["Attributes"];
    copy.details["Attributes"] = attributes;
    copy.details["Tags"] = tags_reply.is_object() && tags_reply.contains("Tags")
                               ? tags_reply["Tags"]
                               : nlohmann::json::object();
    copy.summary = "Approximate available: " + count(attributes, "ApproximateNumberOfMessages") +
                   " / in flight: " + count(attributes, "ApproximateNumberOfMessagesNotVisible");
    return copy;
}

forms::Form form(const AwsHttp& client, const std::string& region,
                 const std::optional<Resource>& resource, forms::Action action,
                 std::stop_token stop) {
    std::optional<Resource> queue = resource;
    // Runs for every action, so a form on an existing queue costs two requests before the switch
    // is reached. Edit needs the result for its baselines.
    if (queue) queue = sqs::details(client, *queue, stop);
    Form built = Form::create(Service::Sqs, action, region, queue);
    switch (action) {
        case Action::Create:
            built.fields.push_back(Field::text("name", "Queue name", "", true));
            built.fields.push_back(Field::choice("fifo", "FIFO queue", "false", {"false", "true"}));
            queue_fields(built, client, region, queue, stop);
            built.note = kQueueNote;
            break;
        case Action::Edit:
            queue_fields(built, client, region, queue, stop);
            built.note = kQueueNote;
            break;
        case Action::Delete:
            built.note = "Deleting this queue removes its messages. This cannot be undone.";
            break;
        case Action::SendMessage:
            // plan reads these three keys back. Group and dedup are optional in the form because a
            // standard queue can do without them.
            built.fields.push_back(Field::text("body", "Message body", "", true));
            built.fields.push_back(
                Field::text("group", "Message group ID (required for FIFO)", "", false));
            built.fields.push_back(
                Field::text("dedup", "Deduplication ID (required for FIFO)", "", false));
            built.note = "Send one message to this queue";
            break;
        default:
            throw ApiError::local("Unsupported queue action");
    }
    return built;
}

// Works from the form alone and sends nothing, so its result can be shown before anything changes.
std::vector<Call> plan(const forms::Form& form) {
    switch (form.action) {
        case Action::Delete:
            return {sqs_call("DeleteQueue", {{"QueueUrl", queue_url(form)}})};
        case Action::SendMessage: {
            nlohmann::json body = {{"QueueUrl", queue_url(form)},
                                   {"MessageBody", std::string(form.value("body"))}};
            // A blank ID is left out of the request, since SQS does not take an empty string for
            // either ID.
            if (!form.value("group").empty())
                body["MessageGroupId"] = std::string(form.value("group"));
            if (!form.value("dedup").empty())
                body["MessageDeduplicationId"] = std::string(form.value("dedup"));
            return {sqs_call("SendMessage", body)};
        }
        case Action::Create: {
            auto attributes = attribute_map(form, true);
            auto tags = forms::parse_tags(form.value("tags"));
            const Field* fifo = field_of(form, "fifo");
            // The fifo field alone decides this; the name's suffix is not looked at. For a
            // standard queue the attribute is left out and not sent as "false".
            if (fifo && fifo->value == "true") attributes["FifoQueue"] = "true";
            // CreateQueue spells this key "tags" in lower case, while TagQueue takes "Tags".
            return {sqs_call("CreateQueue", {{"QueueName", std::string(form.value("name"))},
                                             {"Attributes", attributes},
                                             {"tags", tags_json(tags)}})};
        }
        // Gives up to three calls: attributes, then tags to write, then tags to remove. With old
        // tags a=1 and b=1 and new tags a=2, TagQueue gets a=2 and UntagQueue gets b. An unchanged
        // form gives no calls.
        case Action::Edit: {
            auto attributes = attribute_map(form, false);
            auto fresh = forms::parse_tags(form.value("tags"));
            const Field* tags_field = field_of(form, "tags");
            auto old = forms::parse_tags(tags_field ? tags_field->baseline : std::string());
            std::vector<Call> calls;
            if (!attributes.empty())
                calls.push_back(sqs_call("SetQueueAttributes", {{"QueueUrl", queue_url(form)},
                                                                {"Attributes", attributes}}));
            std::map<std::string, std::string> changed;
            for (const auto& [key, value] : fresh) {
                auto found = old.find(key);
                // A changed value needs no removal first, because TagQueue overwrites the value of
                // an existing key.
                if (found == old.end() || found->second != value) changed[key] = value;
            }
            if (!changed.empty())
                calls.push_back(sqs_call(
                    "TagQueue", {{"QueueUrl", queue_url(form)}, {"Tags", tags_json(changed)}}));
            auto removed = nlohmann::json::array();
            for (const auto& [key, value] : old) {
                if (!fresh.contains(key)) removed.push_back(key);
            }
            if (!removed.empty())
                calls.push_back(
                    sqs_call("UntagQueue", {{"QueueUrl", queue_url(form)}, {"TagKeys", removed}}));
            return calls;
        }
        default:
            break;
    }
    throw ApiError::local("Unsupported queue action");
}

}  // namespace quoravin::tui::services::sqs
