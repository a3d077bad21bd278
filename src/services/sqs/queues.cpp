// The operation dispatcher and the queue-management operations.
#include "models/error.hpp"
#include "models/sqs/arns.hpp"
#include "services/sqs/attributes.hpp"
#include "services/sqs/dispatch.hpp"
#include "services/sqs/housekeeping.hpp"
#include "services/sqs/input.hpp"
#include "services/sqs/lookup.hpp"
#include "services/sqs/messages.hpp"
#include "services/sqs/records.hpp"
#include "services/sqs/sqs.hpp"

namespace quoravin::services::sqs {

namespace {

using nlohmann::json;

// Shared by the wait after a deletion and the wait between purges. Both compare with a strict
// less-than: after a deletion at 1000, a create at 60999 is refused and one at 61000 goes through.
constexpr std::int64_t recent_ms = 60000;

// Creating a queue that exists is answered with its URL and changes nothing, provided the
// attributes given agree with the stored ones. Every check comes before `set_queue`, so a refused
// request leaves the state as it was.
json create_queue(Change& change, const Identity& identity, std::string_view region,
                  std::string_view base, const CreateQueue& input, std::int64_t now) {
    const auto& name = *input.queue_name;
    const auto& given = *input.attributes;
    auto merged = defaults();
    // `merge` adds only keys that are still absent, so a general default wins over a FIFO default
    // of the same name. The caller's values go in last and override both.
    if (is_fifo(name)) merged.merge(fifo_defaults());
    for (const auto& [attribute, value] : given) merged[attribute] = value;
    const auto fifo_flag = merged.contains("FifoQueue") ? merged["FifoQueue"] : "false";
    // The name and the flag must agree in both directions: "a.fifo" with FifoQueue=false is
    // refused, and so is "a" with FifoQueue=true. A missing flag counts as "false".
    if (fifo_flag != (is_fifo(name) ? "true" : "false")) {
        throw invalid_value("FIFO names must end in .fifo and specify FifoQueue=true");
    }
    // Checks the merged set rather than only the given attributes, and does so before the lookup,
    // so an invalid request fails even when the queue already exists.
    validate_attrs(change.state(), identity.account, region, name, merged);
    const auto& tags = *input.tags;
    validate_tags(tags);
    const auto key = Sqs::key(region, name);
    if (const auto* existing = change.state().queue(key)) {
        // Only attributes named in the request are compared. Leaving one out never conflicts, even
        // if the stored value differs from the default, and differing tags are neither refused nor
        // applied.
        for (const auto& [attribute, value] : given) {
            const auto found = existing->attrs.find(attribute);
            if (found == existing->attrs.end() || found->second != value) {
                throw AwsError("QueueNameExists",
                               "A queue with different attributes already exists", 400);
            }
        }
        return json{{"QueueUrl", queue_url(base, region, identity.account, name)}};
    }
    // Reached only when no queue holds the key. The time compared here is the one the DeleteQueue
    // handler records through `set_deleted`.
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
    // `queue` is moved from here, so the reply below is built from the request's name.
    change.set_queue(key, std::move(queue));
    return json{{"QueueUrl", queue_url(base, region, identity.account, name)}};
}

// An owner other than this account gets the same error as a missing queue, so the reply does not
// tell the two apart.
json get_queue_url(const State& state, const Identity& identity, std::string_view region,
                   std::string_view base, const GetQueueUrl& input) {
    const auto& owner = *input.queue_owner_aws_account_id;
    if (owner && *owner != identity.account) throw no_queue();
    const auto& name = *input.queue_name;
    const auto* queue = state.queue(Sqs::key(region, name));
    if (queue == nullptr) throw no_queue();
    return json{{"QueueUrl", queue_url(base, region, identity.account, queue->name)}};
}

// Relies on keys being the region, a colon and the name, in sorted order, so the matches form one
// contiguous run. With prefix "or" in us-east-1 the scan starts at "us-east-1:or", takes "orders"
// and stops at "payments". Without a prefix it lists the whole region.
json list_queues(const State& state, const Identity& identity, std::string_view region,
                 std::string_view base, const ListQueues& input) {
    const auto prefix = input.queue_name_prefix->value_or("");
    const auto first = std::string(region) + ":";
    std::vector<std::string> urls;
    for (auto it = state.queues().lower_bound(first + prefix);
         it != state.queues().end() && it->first.starts_with(first); ++it) {
        if (!it->second->name.starts_with(prefix)) break;
        urls.push_back(queue_url(base, region, identity.account, it->second->name));
    }
    return paginate(std::move(urls), input.page, "QueueUrls",
                    std::string(region) + ":ListQueues:" + prefix);
}

// Walks every queue of the region, because the link is stored on the source queue and not on the
// dead-letter queue. Queues without a redrive target are passed over.
json list_dead_letter_sources(const State& state, const Identity& identity, std::string_view region,
                              std::string_view base, const ListDeadLetterSourceQueues& input) {
    const auto dead = find_queue(state, region, *input.queue_url);
    const auto& arn = state.queue(dead)->arn;
    const auto first = std::string(region) + ":";
    std::vector<std::string> urls;
    for (auto it = state.queues().lower_bound(first);
         it != state.queues().end() && it->first.starts_with(first); ++it) {
        // A policy may name its dead-letter queue by URL or by ARN: both list.
        const auto target = redrive_target(it->second->attrs);
        // Compares keys rather than the policy's text, since the two ways of naming the target
        // differ as strings but resolve to one key.
        if (target && state.key_of(region, *target) == dead) {
            urls.push_back(queue_url(base, region, identity.account, it->second->name));
        }
    }
    return paginate(std::move(urls), input.page, "queueUrls",
                    std::string(region) + ":ListDeadLetterSourceQueues:" + arn);
}

// Lays the computed values over a copy of the stored attributes, then answers with all of them or
// with the chosen names. The counts are right only if the backlog was advanced first, which the
// backlog scope of this operation ensures.
json get_queue_attributes(const Queue& queue, const Backlog& backlog,
                          const GetQueueAttributes& input) {
    const auto& names = *input.attribute_names;
    Texts all = queue.attrs;
    all["QueueArn"] = queue.arn;
    // Times are kept in milliseconds and reported in whole seconds, rounded down: 1999 becomes
    // "1".
    all["CreatedTimestamp"] = std::to_string(queue.created / 1000);
    all["LastModifiedTimestamp"] = std::to_string(queue.modified / 1000);
    // The backlog has seen the current time: its counts are those of now.
    all["ApproximateNumberOfMessages"] = std::to_string(backlog.count(Backlog::Kind::visible));
    all["ApproximateNumberOfMessagesNotVisible"] =
        std::to_string(backlog.count(Backlog::Kind::in_flight));
    all["ApproximateNumberOfMessagesDelayed"] =
        std::to_string(backlog.count(Backlog::Kind::delayed));
    // "All" anywhere in the list settles the answer before the other names are looked at, so an
    // unknown name beside it raises no error.
    if (std::find(names.begin(), names.end(), "All") != names.end()) {
        return json{{"Attributes", all}};
    }
    Texts chosen;
    for (const auto& name : names) {
        const auto found = all.find(name);
        // One unknown name fails the whole request, with that name as the message. An empty list
        // gives an empty set of attributes.
        if (found == all.end()) throw AwsError("InvalidAttributeName", name, 400);
        chosen.insert(*found);
    }
    return json{{"Attributes", chosen}};
}

// Edits a copy and hands it over only after validation, so a rejected value leaves the live queue
// untouched. Attributes not given keep their values. The key must be that of an existing queue,
// since the lookup is dereferenced unchecked; the dispatcher resolves it beforehand.
void set_queue_attributes(Change& change, const Identity& identity, std::string_view region,
                          const std::string& key, const SetQueueAttributes& input,
                          std::int64_t now) {
    const auto& given = *input.attributes;
    // Refused whenever it is named, even with the value the queue already has.
    if (given.contains("FifoQueue")) throw invalid_value("FifoQueue is immutable");
    auto queue = std::make_shared<Queue>(*change.state().queue(key));
    for (const auto& [attribute, value] : given) queue->attrs[attribute] = value;
    // Validates the whole resulting set, so a new value is judged together with the stored ones it
    // will live beside.
    validate_attrs(change.state(), identity.account, region, queue->name, queue->attrs);
    queue->modified = now;
    change.set_queue(key, std::move(queue));
}

// Replaces the backlog with a new one instead of removing messages one by one. What must outlive
// the messages is copied across by hand, so a new backlog field that should survive a purge has to
// be added here too.
void purge_queue(Change& change, const std::string& key, std::int64_t now) {
    const auto& current = *change.state().queue(key);
    // A queue never purged has no time here and passes. A refused purge does not update the time,
    // so repeated attempts do not extend the wait.
    if (current.purged && now - *current.purged < recent_ms) {
        throw AwsError("PurgeQueueInProgress", "Wait 60 seconds between purge operations", 400);
    }
    const auto& old = *change.state().backlog(key);
    auto emptied = std::make_shared<Backlog>(old.fifo());
    // Carrying the sequence over lets numbering continue after the purge instead of restarting.
    emptied->sequence = old.sequence;
    // The deduplication records stay, so a purge does not make the queue forget which sends it has
    // already seen.
    for (const auto& [name, entry] : old.records().dedup())
        emptied->records().set_dedup(name, entry);
    // The dispatcher advanced the old backlog, not this one, so the replacement has to be brought
    // to the current time itself.
    emptied->advance(now);
    auto queue = std::make_shared<Queue>(current);
    queue->purged = now;
    change.set_queue(key, std::move(queue));
    change.set_backlog(key, std::move(emptied));
}

// New values replace those of the same name and other tags stay. Validation covers the combined
// set, so tags already on the queue count towards whatever limits apply.
void tag_queue(Change& change, const std::string& key, const TagQueue& input) {
    const auto& given = *input.tags;
    auto tags = change.state().queue(key)->tags;
    for (const auto& [name, value] : given) tags[name] = value;
    validate_tags(tags);
    // With nothing to add, no change is recorded, but the validation above has still run.
    if (given.empty()) return;
    auto queue = std::make_shared<Queue>(*change.state().queue(key));
    queue->tags = std::move(tags);
    change.set_queue(key, std::move(queue));
}

void untag_queue(Change& change, const std::string& key, const UntagQueue& input) {
    const auto& names = *input.tag_keys;
    const auto& current = *change.state().queue(key);
    // When none of the names is on the queue, which includes an empty list, no change is recorded.
    // Otherwise the names that are absent are simply ignored by `erase` below.
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& name) { return current.tags.contains(name); })) {
        return;
    }
    auto queue = std::make_shared<Queue>(current);
    for (const auto& name : names) queue->tags.erase(name);
    change.set_queue(key, std::move(queue));
}

}  // namespace

// Gives "us-east-1:orders" for region us-east-1 and name orders. The listing functions depend on
// this layout: the region comes first so that its queues sort together, and the colon keeps one
// region from matching another whose name merely begins the same way.
std::string Sqs::key(std::string_view region, std::string_view name) {
    return std::string(region) + ":" + std::string(name);
}

std::string Sqs::arn(std::string_view account, std::string_view region, std::string_view name) {
    // The region and the account change places here. Both are string views, so the compiler would
    // not notice a mix-up.
    return models::sqs::queue_arn(region, account, name);
}

namespace {

using Scope = Terms::Scope;
using engine::Settle;

// One call of an operation, under the state lock.
struct Call {
    // The references and views borrow from the arguments of `run`, so a call must not be kept
    // beyond it. Only `key` is owned, and it stays empty for operations on the account.
    Change& change;
    const Identity& identity;
    std::string_view region;
    std::int64_t now;
    Prepared* prepared;     // what the input told before the lock, when known
    std::string_view base;  // of the reply's queue URLs
    std::string key;        // the queue's key, for an operation on one queue
};

// These three leave out the room and so take the default, `adds`. The `keeps` variants below
// differ in that alone.
constexpr Terms on_account{Scope::account, Settle::record_or_reads};
constexpr Terms on_queue{Scope::queue, Settle::record_or_reads};
constexpr Terms on_backlog{Scope::backlog, Settle::record_or_reads};
constexpr auto keeps = Terms::Room::keeps;
constexpr Terms keeps_on_account{Scope::account, Settle::record_or_reads, keeps};
constexpr Terms keeps_on_queue{Scope::queue, Settle::record_or_reads, keeps};
constexpr Terms keeps_on_backlog{Scope::backlog, Settle::record_or_reads, keeps};

// The terms and the handler of each operation, by its input.
template <class Input>
struct Handling;

// Each operation is one specialization, pairing its terms with a `run` that adapts the call to the
// function doing the work. The general template has no definition, so an input type without a
// specialization fails to compile.
template <>
struct Handling<CreateQueue> {
    static constexpr Terms terms = on_account;
    static json run(Call& call, const CreateQueue& input) {
        return create_queue(call.change, call.identity, call.region, call.base, input, call.now);
    }
};
template <>
struct Handling<GetQueueUrl> {
    static constexpr Terms terms = keeps_on_account;
    static json run(Call& call, const GetQueueUrl& input) {
        return get_queue_url(call.change.state(), call.identity, call.region, call.base, input);
    }
};
template <>
struct Handling<ListQueues> {
    static constexpr Terms terms = keeps_on_account;
    static json run(Call& call, const ListQueues& input) {
        return list_queues(call.change.state(), call.identity, call.region, call.base, input);
    }
};
template <>
struct Handling<ListDeadLetterSourceQueues> {
    // Account scope although the input names a queue: the handler resolves the URL itself and
    // needs no backlog.
    static constexpr Terms terms = keeps_on_account;
    static json run(Call& call, const ListDeadLetterSourceQueues& input) {
        return list_dead_letter_sources(call.change.state(), call.identity, call.region, call.base,
                                        input);
    }
};
template <>
struct Handling<StartMessageMoveTask> {
    static constexpr Terms terms = on_account;
    static json run(Call& call, const StartMessageMoveTask& input) {
        return start_task(call.change, *call.identity.ids, call.region, input, call.now);
    }
};
template <>
struct Handling<ListMessageMoveTasks> {
    static constexpr Terms terms = keeps_on_account;
    static json run(Call& call, const ListMessageMoveTasks& input) {
        return list_tasks(call.change.state(), call.region, input);
    }
};
template <>
struct Handling<CancelMessageMoveTask> {
    static constexpr Terms terms = keeps_on_account;
    static json run(Call& call, const CancelMessageMoveTask& input) {
        return cancel_task(call.change, call.region, input);
    }
};
template <>
struct Handling<DeleteQueue> {
    // Queue scope is enough: the queue must exist, but there is no use in advancing a backlog that
    // is about to go.
    static constexpr Terms terms = keeps_on_queue;
    static json run(Call& call, const DeleteQueue&) {
        call.change.set_queue(call.key, nullptr);
        // Records the deletion time, without which `create_queue` could not refuse an early reuse
        // of the name.
        call.change.set_deleted(call.key, call.now);
        return json::object();
    }
};
template <>
struct Handling<SetQueueAttributes> {
    static constexpr Terms terms = on_queue;
    static json run(Call& call, const SetQueueAttributes& input) {
        set_queue_attributes(call.change, call.identity, call.region, call.key, input, call.now);
        return json::object();
    }
};
template <>
struct Handling<ReceiveMessage> {
    // A receive's loss only delivers its messages again.
    static constexpr Terms terms{Scope::backlog, Settle::sources, keeps};
    static json run(Call& call, const ReceiveMessage& input) {
        // Without `prepared` the reply is built here. With it, the messages taken are left in
        // `received` and the empty object is only a placeholder, so the caller has to read them
        // from there.
        if (call.prepared == nullptr) {
            return receive(call.change, call.identity, call.key, input, call.now);
        }
        call.prepared->received =
            receive_messages(call.change, call.identity, call.key, input, call.now);
        return json::object();
    }
};
template <>
struct Handling<SendMessage> {
    static constexpr Terms terms = on_backlog;
    static json run(Call& call, const SendMessage& input) {
        const auto& prepared = call.prepared;
        return send_one(call.change, call.identity, call.key, input.message, call.now,
                        prepared && prepared->send ? &*prepared->send : nullptr);
    }
};
template <>
struct Handling<DeleteMessage> {
    static constexpr Terms terms = keeps_on_backlog;
    static json run(Call& call, const DeleteMessage& input) {
        return delete_one(call.change, call.key, *input.receipt_handle);
    }
};
template <>
struct Handling<ChangeMessageVisibility> {
    static constexpr Terms terms = keeps_on_backlog;
    static json run(Call& call, const ChangeMessageVisibility& input) {
        return visibility_one(call.change, call.key, *input.receipt_handle,
                              input.visibility_timeout, call.now);
    }
};
template <>
struct Handling<SendMessageBatch> {
    static constexpr Terms terms = on_backlog;
    static json run(Call& call, const SendMessageBatch& input) {
        // The overloads of `batch` are picked by the input's type. This one also receives the
        // entries prepared before the lock, or null when there are none.
        return batch(call.change, call.identity, call.key, input, call.now,
                     call.prepared ? &call.prepared->entries : nullptr);
    }
};
template <>
struct Handling<DeleteMessageBatch> {
    static constexpr Terms terms = keeps_on_backlog;
    static json run(Call& call, const DeleteMessageBatch& input) {
        return batch(call.change, call.key, input);
    }
};
template <>
struct Handling<ChangeMessageVisibilityBatch> {
    static constexpr Terms terms = keeps_on_backlog;
    static json run(Call& call, const ChangeMessageVisibilityBatch& input) {
        return batch(call.change, call.key, input, call.now);
    }
};
template <>
struct Handling<GetQueueAttributes> {
    // Only reads, yet needs the backlog scope: without the advance the three message counts would
    // be those of an earlier moment.
    static constexpr Terms terms = keeps_on_backlog;
    static json run(Call& call, const GetQueueAttributes& input) {
        const auto& state = call.change.state();
        return get_queue_attributes(*state.queue(call.key), *state.backlog(call.key), input);
    }
};
template <>
struct Handling<PurgeQueue> {
    static constexpr Terms terms = keeps_on_backlog;
    static json run(Call& call, const PurgeQueue&) {
        purge_queue(call.change, call.key, call.now);
        return json::object();
    }
};
template <>
struct Handling<TagQueue> {
    static constexpr Terms terms = on_backlog;
    static json run(Call& call, const TagQueue& input) {
        tag_queue(call.change, call.key, input);
        return json::object();
    }
};
template <>
struct Handling<UntagQueue> {
    static constexpr Terms terms = keeps_on_backlog;
    static json run(Call& call, const UntagQueue& input) {
        untag_queue(call.change, call.key, input);
        return json::object();
    }
};
template <>
struct Handling<ListQueueTags> {
    static constexpr Terms terms = keeps_on_backlog;
    static json run(Call& call, const ListQueueTags&) {
        return json{{"Tags", call.change.state().queue(call.key)->tags}};
    }
};

// Never returns. The result type is there so that both permission handlers can return the call
// like any other handler.
json refused_permission() {
    throw AwsError("UnsupportedOperation", "Queue policy enforcement is not implemented", 400);
}

template <>
struct Handling<AddPermission> {
    // With this scope the queue is looked up before the handler runs, so the refusal is reached
    // only for a queue that was found.
    static constexpr Terms terms = on_backlog;
    static json run(Call&, const AddPermission&) { return refused_permission(); }
};
template <>
struct Handling<RemovePermission> {
    static constexpr Terms terms = on_backlog;
    static json run(Call&, const RemovePermission&) { return refused_permission(); }
};

}  // namespace

// Reads the terms from the request's type alone, without touching the state, so they can be known
// before the operation runs.
Terms terms_of(const Request& request) {
    return std::visit(
        [](const auto& input) { return Handling<std::decay_t<decltype(input)>>::terms; }, request);
}

// Dispatches on the input's type in a fixed order: find the queue, advance its backlog, run the
// handler. Handlers dereference the queue and backlog of `call.key` unchecked and count on this
// order.
json run(Change& change, const Identity& identity, std::string_view region, const Request& request,
         std::int64_t now, Prepared* prepared, std::string_view base) {
    return std::visit(
        [&](const auto& input) {
            using Handled = Handling<std::decay_t<decltype(input)>>;
            // An empty `base` falls back to the configured endpoint, so reply URLs have a host
            // even when the caller supplies none.
            Call call{change, identity, region,
                      now,    prepared, base.empty() ? std::string_view(identity.endpoint) : base,
                      {}};
            // Has to be decided at compile time, because inputs with account scope, such as
            // CreateQueue, need not have a `queue_url` member at all.
            if constexpr (Handled::terms.scope != Scope::account) {
                call.key = find_queue(change.state(), region, *input.queue_url);
                if constexpr (Handled::terms.scope == Scope::backlog) {
                    // Acts directly on the state's backlog rather than through a setter of
                    // `change`, and before the handler, so that sends, receives and counts all
                    // start from the present moment.
                    change.state().backlog(call.key)->advance(now);
                }
            }
            return Handled::run(call, input);
        },
        request);
}

json Sqs::apply(Change& change, const Identity& identity, std::string_view region,
                const Request& request, std::int64_t now, Prepared* prepared,
                std::string_view base) {
    return run(change, identity, region, request, now, prepared, base);
}

std::string Sqs::resolve_url_for_arn(std::string_view region, std::string_view arn) {
    // The lambda returns the name by value, so it is copied out during the read and the URL can be
    // built afterwards. There is no caller's base here, hence the configured endpoint.
    const auto name = state_.read([&](const State& state, const Book&) {
        return state.queue(find_queue(state, region, arn))->name;
    });
    return queue_url(identity_.endpoint, region, identity_.account, name);
}

// The request's own wait wins over the queue's attribute, even when it is zero: a queue set to 20
// and a request of 0 give 0. The key is returned too, so the caller need not resolve the URL
// again.
Sqs::LongPoll Sqs::wait_seconds(std::string_view region, const ReceiveMessage& input) {
    return state_.read([&](const State& state, const Book&) {
        auto key = find_queue(state, region, *input.queue_url);
        const auto fallback = attr_int(state.queue(key)->attrs, "ReceiveMessageWaitTimeSeconds");
        return LongPoll{input.wait_time_seconds->value_or(fallback), std::move(key)};
    });
}

// Answers nothing, instead of throwing, when the path does not parse, names another region or
// account, or names no existing queue. Parts the path leaves out are not checked: the region
// argument and this account stand in for them.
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
