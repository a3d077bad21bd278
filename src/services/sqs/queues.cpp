// The operation dispatcher and the queue-management operations.
#include "models/error.hpp"
#include "models/sqs/arns.hpp"
#include "services/sqs/attributes.hpp"
#include "services/sqs/housekeeping.hpp"
#include "services/sqs/input.hpp"
#include "services/sqs/messages.hpp"
#include "services/sqs/operation_table.hpp"
#include "services/sqs/records.hpp"
#include "services/sqs/sqs.hpp"

namespace quoravin::services::sqs {

namespace {

using nlohmann::json;

json refused_permission(Call&) {
    throw AwsError("UnsupportedOperation", "Queue policy enforcement is not implemented", 400);
}

AwsError no_queue() {
    return AwsError("QueueDoesNotExist", "The specified queue does not exist", 400);
}

constexpr std::int64_t recent_ms = 60000;

bool valid_name(std::string_view name) {
    if (name.size() > 80) return false;
    const auto base = is_fifo(name) ? name.substr(0, name.size() - 5) : name;
    if (base.empty()) return false;
    return std::all_of(base.begin(), base.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

json create_queue(Change& change, const Identity& identity, std::string_view region,
                  std::string_view base, const json& input, std::int64_t now) {
    const auto name = required(input, "QueueName");
    if (!valid_name(name)) {
        throw invalid_value(
            "QueueName must contain 1..80 alphanumeric, hyphen or underscore characters with "
            "optional .fifo");
    }
    const auto given = string_map(member(input, "Attributes"));
    auto merged = defaults();
    if (is_fifo(name)) merged.merge(fifo_defaults());
    for (const auto& [attribute, value] : given) merged[attribute] = value;
    const auto fifo_flag = merged.contains("FifoQueue") ? merged["FifoQueue"] : "false";
    if (fifo_flag != (is_fifo(name) ? "true" : "false")) {
        throw invalid_value("FIFO names must end in .fifo and specify FifoQueue=true");
    }
    validate_attrs(change.state(), identity.account, region, name, merged);
    const auto tags = string_map(member(input, "tags"));
    validate_tags(tags);
    const auto key = Sqs::key(region, name);
    if (const auto* existing = change.state().queue(key)) {
        for (const auto& [attribute, value] : given) {
            const auto found = existing->attrs.find(attribute);
            if (found == existing->attrs.end() || found->second != value) {
                throw AwsError("QueueNameExists",
                               "A queue with different attributes already exists", 400);
            }
        }
        return json{{"QueueUrl", queue_url(base, region, identity.account, name)}};
    }
    if (const auto found = change.state().deleted().find(key);
        found != change.state().deleted().end() && now - found->second < recent_ms) {
        throw AwsError("QueueDeletedRecently", "Wait 60 seconds after deleting a queue", 400);
    }
    auto queue = std::make_shared<Queue>();
    queue->name = name;
    // Stored with the configured endpoint; replies name the queue through the caller's own.
    queue->url = queue_url(identity.endpoint, region, identity.account, name);
    queue->arn = Sqs::arn(identity.account, region, name);
    queue->attrs = std::move(merged);
    queue->tags = tags;
    queue->created = queue->modified = now;
    change.set_queue(key, std::move(queue));
    return json{{"QueueUrl", queue_url(base, region, identity.account, name)}};
}

json get_queue_url(const State& state, const Identity& identity, std::string_view region,
                   std::string_view base, const json& input) {
    const auto owner = optional(input, "QueueOwnerAWSAccountId");
    if (owner && *owner != identity.account) throw no_queue();
    const auto name = required(input, "QueueName");
    const auto* queue = state.queue(Sqs::key(region, name));
    if (queue == nullptr) throw no_queue();
    return json{{"QueueUrl", queue_url(base, region, identity.account, queue->name)}};
}

json list_queues(const State& state, const Identity& identity, std::string_view region,
                 std::string_view base, const json& input) {
    const auto prefix = optional(input, "QueueNamePrefix").value_or("");
    const auto first = std::string(region) + ":";
    std::vector<std::string> urls;
    for (auto it = state.queues().lower_bound(first + prefix);
         it != state.queues().end() && it->first.starts_with(first); ++it) {
        if (!it->second->name.starts_with(prefix)) break;
        urls.push_back(queue_url(base, region, identity.account, it->second->name));
    }
    return paginate(std::move(urls), input, "QueueUrls",
                    std::string(region) + ":ListQueues:" + prefix);
}

json list_dead_letter_sources(const State& state, const Identity& identity, std::string_view region,
                              std::string_view base, const json& input) {
    const auto dead = Sqs::find(state, region, required(input, "QueueUrl"));
    const auto& arn = state.queue(dead)->arn;
    const auto first = std::string(region) + ":";
    std::vector<std::string> urls;
    for (auto it = state.queues().lower_bound(first);
         it != state.queues().end() && it->first.starts_with(first); ++it) {
        // A policy may name its dead-letter queue by URL or by ARN: both list.
        const auto target = redrive_target(it->second->attrs);
        if (target && state.key_of(region, *target) == dead) {
            urls.push_back(queue_url(base, region, identity.account, it->second->name));
        }
    }
    return paginate(std::move(urls), input, "queueUrls",
                    std::string(region) + ":ListDeadLetterSourceQueues:" + arn);
}

json get_queue_attributes(const Queue& queue, const Backlog& backlog, const json& input) {
    const auto names = strings(input, "AttributeNames");
    Texts all = queue.attrs;
    all["QueueArn"] = queue.arn;
    all["CreatedTimestamp"] = std::to_string(queue.created / 1000);
    all["LastModifiedTimestamp"] = std::to_string(queue.modified / 1000);
    // The backlog has seen the current time: its counts are those of now.
    all["ApproximateNumberOfMessages"] = std::to_string(backlog.count(Backlog::Kind::visible));
    all["ApproximateNumberOfMessagesNotVisible"] =
        std::to_string(backlog.count(Backlog::Kind::in_flight));
    all["ApproximateNumberOfMessagesDelayed"] =
        std::to_string(backlog.count(Backlog::Kind::delayed));
    if (std::find(names.begin(), names.end(), "All") != names.end()) {
        return json{{"Attributes", all}};
    }
    Texts chosen;
    for (const auto& name : names) {
        const auto found = all.find(name);
        if (found == all.end()) throw AwsError("InvalidAttributeName", name, 400);
        chosen.insert(*found);
    }
    return json{{"Attributes", chosen}};
}

void set_queue_attributes(Change& change, const Identity& identity, std::string_view region,
                          const std::string& key, const json& input, std::int64_t now) {
    const auto given = string_map(member(input, "Attributes"));
    if (given.empty()) throw invalid_value("Attributes is required");
    if (given.contains("FifoQueue")) throw invalid_value("FifoQueue is immutable");
    auto queue = std::make_shared<Queue>(*change.state().queue(key));
    for (const auto& [attribute, value] : given) queue->attrs[attribute] = value;
    validate_attrs(change.state(), identity.account, region, queue->name, queue->attrs);
    queue->modified = now;
    change.set_queue(key, std::move(queue));
}

void purge_queue(Change& change, const std::string& key, std::int64_t now) {
    const auto& current = *change.state().queue(key);
    if (current.purged && now - *current.purged < recent_ms) {
        throw AwsError("PurgeQueueInProgress", "Wait 60 seconds between purge operations", 400);
    }
    const auto& old = *change.state().backlog(key);
    auto emptied = std::make_shared<Backlog>(old.fifo());
    emptied->sequence = old.sequence;
    for (const auto& [name, entry] : old.dedup()) emptied->set_dedup(name, entry);
    emptied->advance(now);
    auto queue = std::make_shared<Queue>(current);
    queue->purged = now;
    change.set_queue(key, std::move(queue));
    change.set_backlog(key, std::move(emptied));
}

void tag_queue(Change& change, const std::string& key, const json& input) {
    const auto given = string_map(member(input, "Tags"));
    auto tags = change.state().queue(key)->tags;
    for (const auto& [name, value] : given) tags[name] = value;
    validate_tags(tags);
    if (given.empty()) return;
    auto queue = std::make_shared<Queue>(*change.state().queue(key));
    queue->tags = std::move(tags);
    change.set_queue(key, std::move(queue));
}

void untag_queue(Change& change, const std::string& key, const json& input) {
    const auto names = strings(input, "TagKeys");
    if (names.empty()) throw invalid_value("TagKeys is required");
    const auto& current = *change.state().queue(key);
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& name) { return current.tags.contains(name); })) {
        return;
    }
    auto queue = std::make_shared<Queue>(current);
    for (const auto& name : names) queue->tags.erase(name);
    change.set_queue(key, std::move(queue));
}

}  // namespace

std::string Sqs::key(std::string_view region, std::string_view name) {
    return std::string(region) + ":" + std::string(name);
}

std::string Sqs::arn(std::string_view account, std::string_view region, std::string_view name) {
    return models::sqs::queue_arn(region, account, name);
}

std::string Sqs::find(const State& state, std::string_view region, std::string_view text) {
    auto found = state.key_of(region, text);
    if (!found) throw no_queue();
    return std::move(*found);
}

namespace {

using Scope = Terms::Scope;
using engine::Settle;

json deleted_queue(Call& call) {
    call.change.set_queue(call.key, nullptr);
    call.change.set_deleted(call.key, call.now);
    return json::object();
}

json received(Call& call) {
    if (call.prepared == nullptr) {
        return receive(call.change, call.identity, call.key, call.input, call.now);
    }
    call.prepared->received =
        receive_messages(call.change, call.identity, call.key, call.input, call.now);
    return json::object();
}

json sent(Call& call) {
    const auto& prepared = call.prepared;
    return send_one(call.change, call.identity, call.key, call.input, call.now,
                    prepared && prepared->send ? &*prepared->send : nullptr);
}

json batched(Call& call) {
    return batch(call.change, call.identity, call.key, call.operation, call.input, call.now,
                 call.prepared ? &call.prepared->entries : nullptr);
}

json created_queue(Call& call) {
    return create_queue(call.change, call.identity, call.region, call.base, call.input, call.now);
}

json url_of_queue(Call& call) {
    return get_queue_url(call.change.state(), call.identity, call.region, call.base, call.input);
}

json listed_queues(Call& call) {
    return list_queues(call.change.state(), call.identity, call.region, call.base, call.input);
}

json dead_letter_sources(Call& call) {
    return list_dead_letter_sources(call.change.state(), call.identity, call.region, call.base,
                                    call.input);
}

json started_task(Call& call) {
    return start_task(call.change, *call.identity.ids, call.region, call.input, call.now);
}

json listed_tasks(Call& call) { return list_tasks(call.change.state(), call.region, call.input); }

json cancelled_task(Call& call) { return cancel_task(call.change, call.region, call.input); }

json set_attributes(Call& call) {
    set_queue_attributes(call.change, call.identity, call.region, call.key, call.input, call.now);
    return json::object();
}

json deleted_message(Call& call) {
    return delete_one(call.change, call.key, required(call.input, "ReceiptHandle"));
}

json changed_visibility(Call& call) {
    return visibility_one(call.change, call.key, call.input, call.now);
}

json queue_attributes(Call& call) {
    const auto& state = call.change.state();
    return get_queue_attributes(*state.queue(call.key), *state.backlog(call.key), call.input);
}

json purged(Call& call) {
    purge_queue(call.change, call.key, call.now);
    return json::object();
}

json tagged(Call& call) {
    tag_queue(call.change, call.key, call.input);
    return json::object();
}

json untagged(Call& call) {
    untag_queue(call.change, call.key, call.input);
    return json::object();
}

json queue_tags(Call& call) { return json{{"Tags", call.change.state().queue(call.key)->tags}}; }

constexpr Terms on_account{Scope::account, Settle::record_or_reads};
constexpr Terms on_queue{Scope::queue, Settle::record_or_reads};
constexpr Terms on_backlog{Scope::backlog, Settle::record_or_reads};
constexpr auto keeps = Terms::Room::keeps;
constexpr Terms keeps_on_account{Scope::account, Settle::record_or_reads, keeps};
constexpr Terms keeps_on_queue{Scope::queue, Settle::record_or_reads, keeps};
constexpr Terms keeps_on_backlog{Scope::backlog, Settle::record_or_reads, keeps};

// clang-format off
constexpr auto operations = models::operation_table::table<Operation>({
    {"CreateQueue", false, created_queue, on_account},
    {"GetQueueUrl", true, url_of_queue, keeps_on_account},
    {"ListQueues", true, listed_queues, keeps_on_account},
    {"ListDeadLetterSourceQueues", true, dead_letter_sources, keeps_on_account},
    {"StartMessageMoveTask", false, started_task, on_account},
    {"ListMessageMoveTasks", true, listed_tasks, keeps_on_account},
    {"CancelMessageMoveTask", false, cancelled_task, keeps_on_account},
    {"DeleteQueue", false, deleted_queue, keeps_on_queue},
    {"SetQueueAttributes", false, set_attributes, on_queue},
    // A receive's loss only delivers its messages again.
    {"ReceiveMessage", false, received, {Scope::backlog, Settle::sources, keeps}},
    {"SendMessage", false, sent, on_backlog},
    {"DeleteMessage", false, deleted_message, keeps_on_backlog},
    {"ChangeMessageVisibility", false, changed_visibility, keeps_on_backlog},
    {"SendMessageBatch", false, batched, on_backlog},
    {"DeleteMessageBatch", false, batched, keeps_on_backlog},
    {"ChangeMessageVisibilityBatch", false, batched, keeps_on_backlog},
    {"GetQueueAttributes", true, queue_attributes, keeps_on_backlog},
    {"PurgeQueue", false, purged, keeps_on_backlog},
    {"TagQueue", false, tagged, on_backlog},
    {"UntagQueue", false, untagged, keeps_on_backlog},
    {"ListQueueTags", true, queue_tags, keeps_on_backlog},
    {"AddPermission", false, refused_permission, on_backlog},
    {"RemovePermission", false, refused_permission, on_backlog},
});
// clang-format on

// A name SQS does not serve is refused as it stands, before any of its parameters is read.
constexpr Operation unsupported{
    "", false,
    [](Call& call) -> json { throw AwsError::unsupported_operation("sqs", call.operation); },
    on_account};

}  // namespace

std::span<const Operation> operation_rows() { return operations.rows(); }

const Operation& operation_named(std::string_view name) {
    const auto* found = operations.find(name);
    return found == nullptr ? unsupported : *found;
}

json run(const Operation& operation, Change& change, const Identity& identity,
         std::string_view region, std::string_view name, const json& input, std::int64_t now,
         Prepared* prepared, std::string_view base) {
    Call call{change, identity, region,   name,
              input,  now,      prepared, base.empty() ? std::string_view(identity.endpoint) : base,
              {}};
    if (operation.terms.scope != Scope::account) {
        call.key = Sqs::find(change.state(), region, required(input, "QueueUrl"));
        if (operation.terms.scope == Scope::backlog) change.state().backlog(call.key)->advance(now);
    }
    return operation.handler(call);
}

json Sqs::apply(Change& change, const Identity& identity, std::string_view region,
                std::string_view operation, const json& input, std::int64_t now, Prepared* prepared,
                std::string_view base) {
    return run(operation_named(operation), change, identity, region, operation, input, now,
               prepared, base);
}

json Sqs::send(std::string_view region, std::string_view queue, const json& input) {
    auto copy = input;
    if (copy.is_object()) copy["QueueUrl"] = std::string(queue);
    return execute(region, "SendMessage", copy);
}

std::string Sqs::resolve_url_for_arn(std::string_view region, std::string_view arn) {
    const auto name = state_.read([&](const State& state, const Book&) {
        return state.queue(find(state, region, arn))->name;
    });
    return queue_url(identity_.endpoint, region, identity_.account, name);
}

Sqs::LongPoll Sqs::wait_seconds(std::string_view region, const json& input) {
    return state_.read([&](const State& state, const Book&) {
        auto key = find(state, region, required(input, "QueueUrl"));
        const auto fallback = attr_int(state.queue(key)->attrs, "ReceiveMessageWaitTimeSeconds");
        return LongPoll{integer(input, "WaitTimeSeconds", fallback, 0, 20), std::move(key)};
    });
}

std::optional<std::string> Sqs::resolve_url_for_path(std::string_view region,
                                                     std::string_view path) {
    const auto named = path_address(path);
    if (!named || (!named->region.empty() && named->region != region)) return std::nullopt;
    if (!named->account.empty() && named->account != identity_.account) return std::nullopt;
    const auto key = Sqs::key(region, named->name);
    if (!state_.read(
            [&](const State& state, const Book&) { return state.queue(key) != nullptr; })) {
        return std::nullopt;
    }
    return queue_url(identity_.endpoint, region, identity_.account, named->name);
}

}  // namespace quoravin::services::sqs
