/*
 * Turns a given-up batch into a JSON document and an object key, then writes it to the mapping's
 * destination bucket. The sending method settles whether there is anything to write, takes one
 * time and two UUIDs, and hands them to a static builder that uses no other outside state. The
 * same inputs therefore give the same key and text, which lets a test compare the document byte
 * for byte.
 */
#include "services/lambda/mappings/failures.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "models/error.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/invocation/objects.hpp"

namespace quoravin::services::lambda::mappings::failures {

namespace {

using nlohmann::json;

struct Parts {
    int year, month, day, hour, minute, second, millis;
};

Parts parts_of(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Flooring to the day first leaves a time of day that is never negative, even for times before
    // 1970. For 2024-03-05T07:08:09.123Z the day is 2024-03-05 and the rest splits into 7, 8, 9
    // and 123.
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{floor<milliseconds>(time - day)};
    return {int(date.year()),          int(unsigned(date.month())),
            int(unsigned(date.day())), int(clock.hours().count()),
            int(clock.minutes().count()), int(clock.seconds().count()),
            int(clock.subseconds().count())};
}

template <class... Values>
std::string printed(const char* format, Values... values) {
    // snprintf cuts longer text off at 63 characters. The longest format here, the date part of
    // the key, gives 31 for a four-digit year, so a longer format needs the size checked again.
    char text[64];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

std::string arrival(const lane::Record& record) {
    // Arrival times carry whole seconds: a record created at 07:08:04.123 prints as 07:08:04Z,
    // unlike the document's own timestamp, which keeps the milliseconds.
    const auto p = parts_of(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        record->created));
    return printed("%04d-%02d-%02dT%02d:%02d:%02dZ", p.year, p.month, p.day, p.hour, p.minute,
                   p.second);
}

}  // namespace

FailureDestination::FailureDestination(std::shared_ptr<const invocation::ObjectWriter> writer,
                                       std::shared_ptr<const ids::IdSource> ids,
                                       std::shared_ptr<const clock::Clock> clock)
    : writer_(std::move(writer)), ids_(std::move(ids)), clock_(std::move(clock)) {}

std::pair<std::string, std::string> FailureDestination::document(
    const FailedBatch& batch, const std::string& request_id, const std::string& suffix,
    std::chrono::system_clock::time_point now) {
    const auto& mapping = batch.mapping;
    // The batch must hold at least one record, since front and back of an empty vector are
    // undefined. A batch of one gives the same record for both ends.
    const auto& first = batch.records.front();
    const auto& last = batch.records.back();
    const auto p = parts_of(now);
    auto records = json::array();
    for (const auto& record : batch.records) records.push_back(record->event);
    json document{
        {"DDBStreamBatchInfo",
         {{"approximateArrivalOfFirstRecord", arrival(first)},
          {"approximateArrivalOfLastRecord", arrival(last)},
          {"batchSize", batch.records.size()},
          {"endSequenceNumber", last->sequence_number},
          {"shardId", batch.shard_id},
          {"startSequenceNumber", first->sequence_number},
          {"streamArn", mapping.event_source_arn}}},
        {"payload", {{"Records", std::move(records)}}},
        {"requestContext",
         {{"approximateInvokeCount", batch.invoke_count},
          {"condition", batch.record_age_exceeded ? "RecordAgeExceeded" : "RetryAttemptsExhausted"},
          {"functionArn", mapping.function_arn},
          {"requestId", request_id}}},
        {"timestamp", printed("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", p.year, p.month, p.day,
                              p.hour, p.minute, p.second, p.millis)},
        {"version", "1.0"}};
    // Without a response the whole responseContext is left out, not written as null; functionError
    // is likewise present only when there was one.
    if (batch.response) {
        json context{{"executedVersion", mapping.function_version},
                     {"statusCode", batch.response->status}};
        if (batch.response->function_error) {
            context["functionError"] = *batch.response->function_error;
        }
        document["responseContext"] = std::move(context);
    }
    // The time in the key stops at seconds, so the suffix is what keeps apart two batches of one
    // shard given up within the same second.
    auto key = "aws/lambda/" + mapping.uuid + "/" + batch.shard_id + "/" +
               printed("%04d/%02d/%02d/%04d-%02d-%02dT%02d.%02d.%02d-", p.year, p.month, p.day,
                       p.year, p.month, p.day, p.hour, p.minute, p.second) +
               suffix;
    // Invalid UTF-8 in a record is replaced with U+FFFD; the default handler would throw and the
    // document would be lost.
    return {std::move(key), document.dump(-1, ' ', false, json::error_handler_t::replace)};
}

void FailureDestination::send(const FailedBatch& batch) const {
    const auto& destination = batch.mapping.settings.destination;
    // Returning before the UUIDs are drawn leaves the id sequence untouched for mappings without a
    // destination.
    if (!destination || batch.records.empty()) return;
    if (!writer_) {
        spdlog::warn("cannot write the OnFailure record of mapping {} to {}: no object storage",
                     batch.mapping.uuid, *destination);
        return;
    }
    const auto now = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        clock_->now());
    // The order of the two draws matters to callers with a predictable id source: the first is the
    // request id, the second the key's suffix.
    const auto request_id = ids_->uuid();
    const auto suffix = ids_->uuid();
    auto [key, text] = document(batch, request_id, suffix, now);
    // The bucket is what follows the last colon, so "arn:aws:s3:::dlq" gives "dlq". A text with no
    // colon is used whole, because npos + 1 wraps to 0.
    const auto bucket = destination->substr(destination->rfind(':') + 1);
    try {
        writer_->put(bucket, key, std::move(text));
    } catch (const AwsError& error) {
        spdlog::warn("cannot write the OnFailure record of mapping {} to {}: {}",
                     batch.mapping.uuid, *destination, error.to_string());
    } catch (const std::exception& error) {
        spdlog::warn("cannot write the OnFailure record of mapping {} to {}: {}",
                     batch.mapping.uuid, *destination, error.what());
    }
}

}  // namespace quoravin::services::lambda::mappings::failures
