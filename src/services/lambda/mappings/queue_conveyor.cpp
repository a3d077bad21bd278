#include "services/lambda/mappings/queue_conveyor.hpp"

#include <spdlog/spdlog.h>

#include <charconv>

#include "services/background/background.hpp"
#include "services/invocation/function_invocation.hpp"
#include "services/invocation/message_queues.hpp"
#include "services/lambda/mappings/catalog.hpp"
#include "services/lambda/mappings/filter.hpp"
#include "services/lambda/mappings/functions.hpp"
#include "services/lambda/mappings/messages.hpp"
#include "services/lambda/mappings/roles.hpp"

namespace quoravin::services::lambda::mappings::queues {

namespace {

using nlohmann::json;

// The entries a batch call takes at most.
constexpr std::size_t batch_entries = 10;

// Throws the error of the first failed entry of a batch reply.
void check_entries(const json& reply) {
    const auto found = reply.find("Failed");
    if (found == reply.end() || !found->is_array() || found->empty()) return;
    const auto& entry = found->front();
    throw AwsError(entry.value("Code", std::string("InternalFailure")),
                   entry.value("Message", std::string()), 400);
}

// Runs `operation` over the messages, ten entries a call, in order; `entry` makes the entry of
// one message under its Id.
template <class Entry>
void in_batches(invocation::MessageQueues& queues, std::string_view region,
                const std::string& url, std::string_view operation,
                const std::vector<json>& messages, Entry entry) {
    for (std::size_t start = 0; start < messages.size(); start += batch_entries) {
        json entries = json::array();
        for (std::size_t i = start; i < std::min(messages.size(), start + batch_entries); ++i) {
            auto made = entry(messages[i]);
            made["Id"] = std::to_string(i - start);
            entries.push_back(std::move(made));
        }
        check_entries(queues.execute(region, operation,
                                     json{{"QueueUrl", url}, {"Entries", std::move(entries)}}));
    }
}

json receipt(const json& message) {
    const auto found = message.find("ReceiptHandle");
    return json{{"ReceiptHandle", found == message.end() ? json() : *found}};
}

std::string id_of(const json& message) {
    const auto found = message.find("MessageId");
    return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// An unsigned 32-bit decimal text with an optional "+"; anything else reads as 0.
std::uint32_t seconds_text(const json& value) {
    if (!value.is_string()) return 0;
    std::string_view text = value.get_ref<const std::string&>();
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint32_t out = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return 0;
    return out;
}

}  // namespace

// One invocation under way: the worker writes the result, then finishes the completion.
QueueConveyor::QueueConveyor(QueueConveyorParts parts) : parts_(std::move(parts)) {}

void QueueConveyor::poll(const std::string& uuid, std::uint64_t generation) const {
    // The filters of one generation never change: read once.
    std::optional<filter::RecordFilter> filter;
    while (!stopping_) {
        const auto mapping = parts_.catalog->active(uuid, generation);
        if (!mapping) return;
        try {
            if (parts_.roles && !parts_.roles->may_read(*mapping, generation)) return;
            if (!filter) filter = filter::RecordFilter::parse(mapping->settings.filter_patterns);
            deliver(*mapping, *filter);
        } catch (const AwsError& error) {
            spdlog::debug("event source mapping {} pass failed: {}: {}", uuid, error.code,
                          error.message);
            parts_.catalog->note(uuid, "PROBLEM: " + error.code);
        } catch (const std::exception& error) {
            spdlog::error("event source mapping {} pass failed unexpectedly: {}", uuid,
                          error.what());
            parts_.catalog->note(uuid, "PROBLEM: InternalFailure");
        }
        if (stopping_ || !parts_.pace->wait_for(parts_.interval)) return;
    }
}

void QueueConveyor::deliver(const EventSourceMapping& mapping,
                            const filter::RecordFilter& filter) const {
    const auto& region = mapping.region;
    const auto url = parts_.queues->resolve_url_for_arn(region, mapping.event_source_arn);
    const auto& settings = mapping.settings;
    const auto visibility =
        visibility_timeout(timeout(region, mapping.function_arn), settings.maximum_batching_window);
    const std::chrono::nanoseconds window = std::chrono::seconds(settings.maximum_batching_window);
    std::chrono::nanoseconds elapsed{0};
    std::vector<json> batch;
    std::vector<json> records;
    for (;;) {
        std::size_t received = 0;
        if (batch.size() < settings.batch_size) {
            const auto wanted = std::min<std::size_t>(settings.batch_size - batch.size(), 10);
            auto reply = parts_.queues->execute(
                region, "ReceiveMessage",
                json{{"QueueUrl", url},
                     {"MaxNumberOfMessages", wanted},
                     {"VisibilityTimeout", visibility},
                     {"WaitTimeSeconds", 0},
                     {"MessageAttributeNames", {"All"}},
                     {"MessageSystemAttributeNames", {"All"}}});
            std::vector<json> unseen;
            if (auto found = reply.find("Messages"); found != reply.end() && found->is_array()) {
                received = found->size();
                for (auto& message : *found) {
                    auto record = event_record(message, mapping);
                    if (!filter.empty() && !filter.passes(filter_view(record))) {
                        unseen.push_back(std::move(message));
                        continue;
                    }
                    records.push_back(std::move(record));
                    batch.push_back(std::move(message));
                }
            }
            remove(region, url, unseen);
        }
        if (batch.size() >= settings.batch_size || window == window.zero() || elapsed >= window) {
            break;
        }
        if (received > 0) continue;
        const auto step = std::min(window - elapsed, parts_.interval);
        // Stopping: what the batch holds reappears once its visibility timeout runs out.
        if (!parts_.pace->wait_for(step) || stopping_) return;
        elapsed += step;
    }
    if (batch.empty()) return;
    auto event = payload(records);
    if (event.dump(-1, ' ', false, json::error_handler_t::replace).size() > max_payload) {
        throw messages::invalid_parameter(
            "SQS event batch exceeds the Lambda payload limit; reduce BatchSize");
    }
    // A receive replies before its own record is durable. The function must not run a batch
    // whose hiding a stop or a crash could take back (it would be handed out again while it
    // still runs), so a read that waits for what it sees to be durable comes first.
    parts_.queues->execute(region, "GetQueueAttributes",
                           json{{"QueueUrl", url}, {"AttributeNames", {"VisibilityTimeout"}}});
    const auto invoked = invoke(mapping, std::move(event), url, visibility, batch);
    if (!invoked) return;
    auto failed = failures(*invoked, settings.report_batch_item_failures, batch);
    if (models::lambda_mapping::is_fifo(mapping.event_source_arn)) hold_groups(batch, failed);
    std::vector<json> succeeded;
    for (const auto& message : batch) {
        if (!failed.contains(id_of(message))) succeeded.push_back(message);
    }
    remove(region, url, succeeded);
    parts_.catalog->note(mapping.uuid, failed.empty()
                                           ? "OK"
                                           : "FunctionError: failed items will retry after "
                                             "visibility expiry");
}

std::optional<Invoked> QueueConveyor::invoke(const EventSourceMapping& mapping, json event,
                                             const std::string& url, std::uint32_t visibility,
                                             const std::vector<json>& batch) const {
    // While it runs, its messages stay hidden for another visibility timeout every half of one.
    // A failure to extend them abandons the invocation, whose result is then never looked at.
    return invocations_.invoke({parts_.invoker, *parts_.background, *parts_.pace}, mapping.region,
                               mapping.function_arn, std::move(event),
                               std::chrono::seconds(visibility / 2),
                               [&] { extend(mapping.region, url, batch, visibility); });
}

void QueueConveyor::remove(std::string_view region, const std::string& url,
                           const std::vector<json>& messages) const {
    in_batches(*parts_.queues, region, url, "DeleteMessageBatch", messages, receipt);
}

void QueueConveyor::extend(std::string_view region, const std::string& url,
                           const std::vector<json>& messages, std::uint32_t seconds) const {
    in_batches(*parts_.queues, region, url, "ChangeMessageVisibilityBatch", messages,
               [seconds](const json& message) {
                   auto entry = receipt(message);
                   entry["VisibilityTimeout"] = seconds;
                   return entry;
               });
}

void QueueConveyor::validate_visibility(std::string_view region, std::string_view queue_arn,
                                        std::string_view function_arn) const {
    const auto url = parts_.queues->resolve_url_for_arn(region, queue_arn);
    const auto reply = parts_.queues->execute(
        region, "GetQueueAttributes",
        json{{"QueueUrl", url}, {"AttributeNames", {"VisibilityTimeout"}}});
    std::uint32_t queue_visibility = 0;
    if (const auto attributes = reply.find("Attributes");
        attributes != reply.end() && attributes->is_object()) {
        if (const auto found = attributes->find("VisibilityTimeout"); found != attributes->end()) {
            queue_visibility = seconds_text(*found);
        }
    }
    if (queue_visibility < timeout(region, function_arn)) {
        throw messages::invalid_parameter(
            "Queue visibility timeout must be at least the function timeout");
    }
}

std::uint32_t QueueConveyor::timeout(std::string_view region,
                                     std::string_view function_arn) const {
    auto parsed = models::lambda::FunctionRef::parse(function_arn, std::nullopt);
    if (auto* error = std::get_if<std::string>(&parsed)) throw messages::invalid_parameter(*error);
    return parts_.functions->resolve(region, std::get<models::lambda::FunctionRef>(parsed)).timeout;
}

void QueueConveyor::stop() {
    stopping_ = true;
    invocations_.stop();
}

}  // namespace quoravin::services::lambda::mappings::queues
