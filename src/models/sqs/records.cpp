#include "models/sqs/records.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "models/decimal.hpp"
#include "models/json/fields.hpp"
#include "models/json/objects.hpp"
#include "models/json/optional.hpp"
#include "models/json/writer.hpp"
#include "models/map_entries.hpp"
#include "models/sqs/address.hpp"
#include "models/utf8.hpp"

namespace quoravin::models::sqs {

std::optional<std::pair<std::int64_t, std::int64_t>> numeric_bounds(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::pair<std::int64_t, std::int64_t>>,
                                5>
        bounds{{{"DelaySeconds", {0, 900}},
                {"MaximumMessageSize", {1024, 1048576}},
                {"MessageRetentionPeriod", {60, 1209600}},
                {"ReceiveMessageWaitTimeSeconds", {0, 20}},
                {"VisibilityTimeout", {0, 43200}}}};
    for (const auto& [attribute, range] : bounds) {
        if (attribute == name) return range;
    }
    return std::nullopt;
}

namespace {

using models::json::Fields;
using models::json::optional_json;
using nlohmann::json;

}  // namespace

std::shared_ptr<const Message> message_from_json(const json& value, const std::string& where) {
    const Fields read(value, where);
    MessageContent content;
    content.id = read.text("id");
    content.body = read.text("body");
    content.attrs = read.member("attrs");
    content.system = read.member("system");
    content.sent = read.time("sent");
    auto message = std::make_shared<Message>();
    message->available = read.time("available");
    message->receipt = read.optional_text("receipt");
    message->lease_started = read.time("lease_started");
    message->receives = read.counter("receives");
    message->first = read.optional_time("first");
    content.group = read.optional_text("group");
    content.dedup = read.optional_text("dedup");
    content.sequence = read.optional_text("sequence");
    content.source = read.optional_text("source");
    // Whatever the writer refuses stays unrendered: the dump reports it when it is written.
    try {
        message->content = seal(content);
    } catch (const json::exception&) {
        message->content = std::make_shared<const MessageContent>(std::move(content));
    }
    return message;
}

State::State(const State& other)
    : queues_(other.queues_), deleted_(other.deleted_), tasks_(other.tasks_) {
    for (const auto& [key, backlog] : other.backlogs_) {
        backlogs_.emplace(key, std::make_shared<Backlog>(backlog->contents()));
    }
}

State& State::operator=(const State& other) {
    if (this != &other) *this = State(other);
    return *this;
}

Backlog* State::backlog(const std::string& key) const { return pointee_at(backlogs_, key); }

BacklogPtr State::backlog_ptr(const std::string& key) const {
    const auto found = backlogs_.find(key);
    return found == backlogs_.end() ? nullptr : found->second;
}

void State::set_backlog(const std::string& key, BacklogPtr backlog) {
    if (!queues_.contains(key)) return;
    backlogs_[key] =
        backlog ? std::move(backlog) : std::make_shared<Backlog>(key.ends_with(".fifo"));
}

const Queue* State::queue(const std::string& key) const { return pointee_at(queues_, key); }

std::optional<std::string> State::key_of(std::string_view region, std::string_view text) const {
    const auto named = address_of(text);
    if (!named || named->region != region) return std::nullopt;
    std::string key;
    key.reserve(region.size() + 1 + named->name.size());
    key.append(region).append(":").append(named->name);
    const auto found = queues_.find(key);
    if (found == queues_.end()) return std::nullopt;
    // The account is the one the queue was made in, as its ARN records it.
    const auto own = address_of(found->second->arn);
    if (!own || own->account != named->account) return std::nullopt;
    return key;
}

void State::set_queue(const std::string& key, QueuePtr queue) {
    if (!queue) {
        queues_.erase(key);
        backlogs_.erase(key);
        return;
    }
    if (!backlogs_.contains(key)) {
        backlogs_.emplace(key, std::make_shared<Backlog>(queue->name.ends_with(".fifo")));
    }
    queues_.insert_or_assign(key, std::move(queue));
}

void State::set_deleted(const std::string& key, std::optional<std::int64_t> time) {
    set_or_erase(deleted_, key, time);
}

void State::set_task(const std::string& key, TaskPtr task) {
    set_or_erase(tasks_, key, std::move(task));
}

json to_json(const Message& message) {
    return json{{"id", message.id()},
                {"body", message.body()},
                {"attrs", message.attrs()},
                {"system", message.system()},
                {"sent", message.sent()},
                {"available", message.available},
                {"receipt", optional_json(message.receipt)},
                {"lease_started", message.lease_started},
                {"receives", message.receives},
                {"first", optional_json(message.first)},
                {"group", optional_json(message.group())},
                {"dedup", optional_json(message.dedup())},
                {"sequence", optional_json(message.sequence())},
                {"source", optional_json(message.source())}};
}

void append_dump(std::string& out, const json& value) {
    nlohmann::detail::serializer<json> writer(
        nlohmann::detail::output_adapter<char, std::string>(out), ' ');
    writer.dump(value, false, false, 0);
}

void append_dump_text(std::string& out, std::string_view text) {
    // Stored texts were checked when they came in; anything else gets the dump's own verdict.
    if (models::utf8::valid(text)) {
        models::json::append_string(out, text);
    } else {
        append_dump(out, json(std::string(text)));
    }
}

namespace {

void append_optional(std::string& out, const std::optional<std::string>& text) {
    if (text) {
        append_dump_text(out, *text);
    } else {
        out += "null";
    }
}

// A signed or unsigned 64-bit number in decimal.
template <class Number>
void append_number(std::string& out, Number number) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out.append(digits, end);
}

// The members of a message in byte order of their names, as the dump of `to_json` writes them,
// around the delivery members: up to "available", up to "first", up to "lease_started", and
// from "sent" to the end.
void append_head(std::string& out, std::string_view attrs) {
    out += "{\"attrs\":";
    out += attrs;
    out += ",\"available\":";
}

void append_middle(std::string& out, const MessageContent& content, std::string_view body) {
    out += ",\"body\":";
    out += body;
    out += ",\"dedup\":";
    append_optional(out, content.dedup);
    out += ",\"first\":";
}

void append_identity(std::string& out, const MessageContent& content) {
    out += ",\"group\":";
    append_optional(out, content.group);
    out += ",\"id\":";
    append_dump_text(out, content.id);
    out += ",\"lease_started\":";
}

void append_tail(std::string& out, const MessageContent& content, std::string_view system) {
    out += ",\"sent\":";
    append_number(out, content.sent);
    out += ",\"sequence\":";
    append_optional(out, content.sequence);
    out += ",\"source\":";
    append_optional(out, content.source);
    out += ",\"system\":";
    out += system;
    out += '}';
}

// The delivery members from "lease_started"'s value to "receives"'s.
void append_lease(std::string& out, const Message& message) {
    append_number(out, message.lease_started);
    out += ",\"receipt\":";
    append_optional(out, message.receipt);
    out += ",\"receives\":";
    append_number(out, message.receives);
}

// The length of what `append_optional` writes.
std::size_t optional_bytes(const std::optional<std::string>& text) {
    if (!text) return 4;
    const bool plain = std::all_of(text->begin(), text->end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
    });
    if (plain) return text->size() + 2;
    thread_local std::string scratch;
    scratch.clear();
    append_optional(scratch, text);
    return scratch.size();
}

constexpr std::string_view receipt_member = ",\"receipt\":";
constexpr std::string_view receives_member = ",\"receives\":";

}  // namespace

const ContentPtr& Message::empty_content() {
    static const ContentPtr empty = std::make_shared<const MessageContent>();
    return empty;
}

ContentTexts render_texts(const MessageContent& content) {
    ContentTexts out;
    append_dump(out.attrs, content.attrs);
    append_dump_text(out.body, content.body);
    append_dump(out.system, content.system);
    return out;
}

ContentPtr seal(MessageContent content, const ContentTexts* texts) {
    std::optional<ContentTexts> own;
    if (texts == nullptr) texts = &own.emplace(render_texts(content));
    auto& out = content.rendered;
    out.clear();
    out.reserve(texts->attrs.size() + texts->body.size() + texts->system.size() +
                content.id.size() + 160);
    append_head(out, texts->attrs);
    content.cuts[0] = static_cast<std::uint32_t>(out.size());
    append_middle(out, content, texts->body);
    content.cuts[1] = static_cast<std::uint32_t>(out.size());
    append_identity(out, content);
    content.cuts[2] = static_cast<std::uint32_t>(out.size());
    append_tail(out, content, texts->system);
    return std::make_shared<const MessageContent>(std::move(content));
}

void append_json(std::string& out, const Message& message) {
    const auto& content = *message.content;
    const std::string_view rendered = content.rendered;
    const auto& cuts = content.cuts;
    if (rendered.empty()) {
        // Not sealed: rendered here, the same bytes.
        const auto texts = render_texts(content);
        append_head(out, texts.attrs);
        append_number(out, message.available);
        append_middle(out, content, texts.body);
        if (message.first) {
            append_number(out, *message.first);
        } else {
            out += "null";
        }
        append_identity(out, content);
        append_lease(out, message);
        append_tail(out, content, texts.system);
        return;
    }
    out.append(rendered.substr(0, cuts[0]));
    append_number(out, message.available);
    out.append(rendered.substr(cuts[0], cuts[1] - cuts[0]));
    if (message.first) {
        append_number(out, *message.first);
    } else {
        out += "null";
    }
    out.append(rendered.substr(cuts[1], cuts[2] - cuts[1]));
    append_lease(out, message);
    out.append(rendered.substr(cuts[2]));
}

std::size_t json_bytes(const Message& message) {
    if (message.content->rendered.empty()) {
        thread_local std::string scratch;
        scratch.clear();
        append_json(scratch, message);
        return scratch.size();
    }
    return message.content->rendered.size() + decimal::written_length(message.available) +
           (message.first ? decimal::written_length(*message.first) : 4) +
           decimal::written_length(message.lease_started) + receipt_member.size() +
           optional_bytes(message.receipt) + receives_member.size() +
           decimal::written_length(message.receives);
}

json meta_json(const Queue& queue) {
    return json{{"name", queue.name},         {"url", queue.url},
                {"arn", queue.arn},           {"attrs", queue.attrs},
                {"tags", queue.tags},         {"created", queue.created},
                {"modified", queue.modified}, {"purged", optional_json(queue.purged)}};
}

json to_json(const Queue& queue, const Backlog& backlog) {
    json messages = json::array();
    for (const auto& [position, slot] : backlog.messages()) {
        messages.push_back(to_json(*slot.message));
    }
    auto out = meta_json(queue);
    out["messages"] = std::move(messages);
    out["dedup"] = models::json::timed_entries(backlog.dedup());
    out["attempts"] = models::json::timed_entries(backlog.attempts());
    out["sequence"] = backlog.sequence;
    return out;
}

json to_json(const MoveTask& task) {
    return json{{"handle", task.handle},
                {"source", task.source},
                {"destination", optional_json(task.destination)},
                {"started", task.started},
                {"rate", task.rate},
                {"status", task.status},
                {"moved", task.moved},
                {"total", task.total},
                {"pending", task.pending},
                {"failure", optional_json(task.failure)}};
}

json to_json(const State& state) {
    json queues = json::object();
    for (const auto& [key, queue] : state.queues()) {
        queues[key] = to_json(*queue, *state.backlog(key));
    }
    const auto tasks =
        models::json::object_of(state.tasks(), [](const auto& task) { return to_json(*task); });
    return json{{"queues", std::move(queues)}, {"deleted", state.deleted()}, {"tasks", tasks}};
}

std::pair<QueuePtr, BacklogPtr> queue_from_json(const json& value, const std::string& key) {
    const Fields read(value, "queue " + key);
    auto queue = std::make_shared<Queue>();
    auto backlog = std::make_shared<Backlog>(key.ends_with(".fifo"));
    queue->name = read.text("name");
    queue->url = read.text("url");
    queue->arn = read.text("arn");
    queue->attrs = read.texts<Texts>("attrs");
    queue->tags = read.texts<Texts>("tags");
    queue->created = read.time("created");
    queue->modified = read.time("modified");
    const auto& messages = read.array("messages");
    for (std::size_t i = 0; i < messages.size(); ++i) {
        backlog->put(
            message_from_json(messages[i], "queue " + key + " message " + std::to_string(i)));
    }
    for (const auto& [id, entry] : read.object("dedup").items()) {
        const auto [time, reply] = read.timed(entry, "dedup");
        backlog->set_dedup(id, Backlog::DedupEntry{time, *reply});
    }
    for (const auto& [id, entry] : read.object("attempts").items()) {
        const auto [time, ids] = read.timed(entry, "attempts");
        if (!ids->is_array()) read.fail("member attempts holds ids that are not an array");
        std::vector<std::string> texts;
        for (const auto& item : *ids) texts.push_back(read.text_of(item, "attempts"));
        backlog->set_attempt(id, Backlog::AttemptEntry{time, std::move(texts)});
    }
    backlog->sequence = read.counter("sequence");
    queue->purged = read.optional_time("purged");
    for (const auto& [name, text] : queue->attrs) {
        const auto bounds = numeric_bounds(name);
        const auto number = models::decimal::parse_signed(text);
        if (bounds && (!number || *number < bounds->first || *number > bounds->second)) {
            throw SnapshotError{"queue " + key + " attribute " + name};
        }
    }
    return {queue, backlog};
}

TaskPtr task_from_json(const json& value, const std::string& key) {
    const Fields read(value, "task " + key);
    auto task = std::make_shared<MoveTask>();
    task->handle = read.text("handle");
    task->source = read.text("source");
    task->destination = read.optional_text("destination");
    task->started = read.time("started");
    task->rate = read.counter("rate");
    task->status = read.text("status");
    task->moved = read.counter("moved");
    task->total = read.counter("total");
    task->pending = read.strings("pending");
    task->failure = read.optional_text("failure");
    return task;
}

State state_from_json(const json& value) {
    const Fields read(value, "document");
    State state;
    for (const auto& [key, queue] : read.object("queues").items()) {
        auto [record, backlog] = queue_from_json(queue, key);
        state.set_queue(key, std::move(record));
        state.set_backlog(key, std::move(backlog));
    }
    for (const auto& [key, time] : read.object("deleted").items()) {
        state.set_deleted(key, read.time_of(time, "deleted"));
    }
    if (const auto* tasks = read.optional("tasks")) {
        if (!tasks->is_object()) read.fail("member tasks is not an object");
        for (const auto& [key, task] : tasks->items())
            state.set_task(key, task_from_json(task, key));
    }
    return state;
}

std::size_t document_bytes(const std::string& key, const Queue& queue, const Backlog& backlog) {
    // The key is written quoted, with a colon and a comma; names and regions need no escapes.
    return key.size() + 64 + meta_json(queue).dump().size() + backlog.bytes();
}

}  // namespace quoravin::models::sqs
