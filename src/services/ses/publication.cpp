// The publication pass of the sending events: the outbox of one region read under the SES lock,
// published through the sink without it, the outcomes kept under it again. At least once: an
// entry leaves the outbox only in a change made after the sink took it.
#include <spdlog/spdlog.h>

#include <optional>
#include <string>
#include <vector>

#include "services/ses/ses.hpp"

namespace quoravin::services::ses {
namespace {

using nlohmann::json;

// One entry waiting with a topic, as the pass found it.
struct Waiting {
    std::size_t index = 0;
    std::string topic;
    std::string text;
    std::optional<std::string> last_error;
};

struct Outbox {
    std::vector<Waiting> waiting;
    std::vector<std::size_t> leaving;  // published before, or without a topic
};

Outbox read_outbox(const RegionState& region) {
    Outbox out;
    for (std::size_t i = 0; i < region.events.size(); ++i) {
        const auto& entry = *region.events[i];
        const auto published = entry.find("Published");
        const auto topic = entry.find("TopicArn");
        if ((published != entry.end() && published->is_boolean() && published->get<bool>()) ||
            topic == entry.end() || !topic->is_string()) {
            out.leaving.push_back(i);
            continue;
        }
        const auto event = entry.find("Event");
        const auto error = entry.find("LastError");
        out.waiting.push_back({i, topic->get<std::string>(),
                               (event == entry.end() ? json(nullptr) : *event).dump(),
                               error != entry.end() && error->is_string()
                                   ? std::optional<std::string>(error->get<std::string>())
                                   : std::nullopt});
    }
    return out;
}

}  // namespace

void Ses::retry_events(const std::string& region) {
    if (!sink_) return;
    PassRequest request;
    passes_.submit(region, request,
                   [&](std::string_view, const auto&) { publication_pass(region); });
}

void Ses::publish_quietly(const std::string& region) noexcept {
    try {
        retry_events(region);
    } catch (const AwsError& error) {
        spdlog::warn("Mail event publication failed (code {})", error.code);
    } catch (const std::exception& error) {
        spdlog::warn("Mail event publication failed: {}", error.what());
    }
}

void Ses::publication_pass(const std::string& region) {
    // Passes of the region run one at a time and sends only append, so the positions read here
    // hold the same entries until this pass removes some.
    // Read through a commit that writes nothing, so that it answers once what it saw is
    // durable: no event of a send that is then taken back goes out.
    Outbox outbox;
    state_.commit(
        [&](Book&, Book::Change& change, std::int64_t) {
            const auto& regions = change.state().regions;
            const auto found = regions.find(region);
            outbox = found == regions.end() ? Outbox{} : read_outbox(found->second);
        },
        engine::Settle::record_or_reads);
    if (outbox.waiting.empty() && outbox.leaving.empty()) return;

    std::vector<std::optional<std::string>> failures;
    failures.reserve(outbox.waiting.size());
    for (const auto& entry : outbox.waiting) {
        try {
            sink_->publish(region, entry.topic, entry.text);
            failures.emplace_back();
        } catch (const AwsError& error) {
            failures.emplace_back(error.code);
        } catch (const std::exception&) {
            failures.emplace_back("InternalFailure");
        }
    }

    // The published entries leave with the others; then the failures are noted at the
    // positions the entries have moved to.
    std::vector<std::size_t> leaving;
    std::vector<std::pair<std::size_t, std::string>> noted;
    {
        auto left = outbox.leaving.begin();
        std::size_t removed_before = 0;
        for (std::size_t i = 0; i < outbox.waiting.size(); ++i) {
            const auto index = outbox.waiting[i].index;
            for (; left != outbox.leaving.end() && *left < index; ++left) {
                leaving.push_back(*left);
                ++removed_before;
            }
            if (!failures[i]) {
                leaving.push_back(index);
                ++removed_before;
            } else if (failures[i] != outbox.waiting[i].last_error) {
                noted.emplace_back(index - removed_before, *failures[i]);
            }
        }
        leaving.insert(leaving.end(), left, outbox.leaving.end());
    }
    if (leaving.empty() && noted.empty()) return;
    state_.commit(
        [&](Book&, Book::Change& change, std::int64_t) {
            Working working(change, region);
            working.drop_events(leaving);
            for (const auto& [index, code] : noted)
                (*working.edit_event(index))["LastError"] = code;
        },
        engine::Settle::record);
}

}  // namespace quoravin::services::ses
