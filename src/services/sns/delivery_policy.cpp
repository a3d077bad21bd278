/*
 * Checks delivery policy documents and turns them into waits between attempts. The check throws at
 * the first fault, while the schedule never refuses: it reads the copy stored with the delivery
 * and puts defaults in place of what it cannot use. Both find the HTTP section and read whole
 * numbers through the same helpers. The schedule places the failed attempt in one of four stages
 * (no delay, shortest delay, growing delay, longest delay), and only the growing stage uses a
 * backoff function.
 */
#include "services/sns/delivery_policy.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "models/json/reader.hpp"
#include "services/sns/input.hpp"

namespace quoravin::services::sns {

namespace {

using nlohmann::json;

constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();
// With each value at most 100,000, the sums in the check stay far from overflow.
constexpr std::uint64_t policy_bound = 100000;

constexpr std::array<std::string_view, 6> retry_counts{"maxDelayTarget",     "minDelayTarget",
                                                       "numMaxDelayRetries", "numMinDelayRetries",
                                                       "numNoDelayRetries",  "numRetries"};

// A JSON number written as a non-negative whole number.
std::optional<std::uint64_t> whole(const json& value) {
    // is_number_integer is also true of unsigned values, so those are returned first. A number
    // such as 2.0 is stored as floating point and gives nothing.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

// The HTTP section: "http" when the document has it, else the document itself.
const json& http_section(const json& document) {
    // The result refers into the document, which must outlive it. It may be of any type, as with
    // {"http":3}, so callers test for an object.
    if (document.is_object()) {
        if (const auto found = document.find("http"); found != document.end()) return *found;
    }
    return document;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // Compares before adding, because an unsigned sum would wrap round to a small number.
    return a > saturated - b ? saturated : a + b;
}
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// The wait at step k of n, growing from lo towards hi. Callers must give n and lo of at least 1
// and hi no less than lo. The result can exceed hi; retry caps it.
std::uint64_t backoff(const std::string& function, std::uint64_t k, std::uint64_t n,
                      std::uint64_t lo, std::uint64_t hi) {
    if (function == "geometric") {
        // With lo 2, hi 20 and step 5 of 10 this is 2 times the square root of 10, about 6.3,
        // rounded to 6.
        const double value =
            static_cast<double>(lo) * std::pow(static_cast<double>(hi) / static_cast<double>(lo),
                                               static_cast<double>(k) / static_cast<double>(n));
        const double rounded = std::round(value);
        // The bound is 2 to the power 64. Converting a double that large would be undefined, and
        // the negated test catches NaN as well.
        if (!(rounded < 18446744073709551616.0)) return saturated;
        return static_cast<std::uint64_t>(rounded);
    }
    if (function == "linear" || function == "arithmetic") {
        // The product is formed in 128 bits so it cannot overflow, and the division rounds down:
        // step 6 of 10 from 2 to 20 gives 2 + 108 / 10 = 12.
        const auto spread = static_cast<unsigned __int128>(k) * (hi - lo) / n;
        const auto sum = static_cast<unsigned __int128>(lo) + spread;
        return sum > saturated ? saturated : static_cast<std::uint64_t>(sum);
    }
    // Any other function name ends up here too. Capping the shift at 32 keeps it below the 64 bits
    // of the type, where shifting is undefined; the next test finds bits that would be lost.
    const auto shift = std::min<std::uint64_t>(k, 32);
    return lo > (saturated >> shift) ? saturated : lo << shift;
}

}  // namespace

// The order of the checks decides which fault is reported when a document has several.
void delivery_policy(std::string_view value) {
    const auto document = parse(value, "DeliveryPolicy");
    if (!document.is_object()) throw invalid("DeliveryPolicy must be an object");
    const auto& section = http_section(document);
    if (!section.is_object()) throw invalid("HTTP delivery policy must be an object");
    if (const auto found = section.find("disableSubscriptionOverrides");
        found != section.end() && !found->is_boolean()) {
        throw invalid("disableSubscriptionOverrides must be a boolean");
    }
    // When both policies are present only the default one is examined, so retry must cope with any
    // content in the other.
    auto policy = section.find("defaultHealthyRetryPolicy");
    if (policy == section.end()) policy = section.find("healthyRetryPolicy");
    if (policy != section.end()) {
        if (!policy->is_object()) throw invalid("Retry policy must be an object");
        for (const auto& [name, item] : policy->items()) {
            if (name == "backoffFunction") {
                const bool known =
                    item.is_string() && (item == "linear" || item == "geometric" ||
                                         item == "arithmetic" || item == "exponential");
                if (!known) throw invalid("Invalid backoffFunction");
                continue;
            }
            const bool counted =
                std::find(retry_counts.begin(), retry_counts.end(), name) != retry_counts.end();
            const auto number = whole(item);
            if (!counted || !number || *number > policy_bound)
                throw invalid("Invalid retry policy value");
        }
        const auto read = [&](const char* name, std::uint64_t fallback) {
            const auto found = policy->find(name);
            // Dereferenced without a test because the loop above has refused every value that is
            // not a whole number.
            return found == policy->end() ? fallback : *whole(*found);
        };
        // Stages left out count as 0 here, while retry assumes 3 and 2. A document with only
        // "numRetries" 2 therefore passes, and retry has to handle stages that add up to more than
        // the retries.
        const auto stages = read("numNoDelayRetries", 0) + read("numMinDelayRetries", 0) +
                            read("numMaxDelayRetries", 0);
        if (stages > read("numRetries", 50) ||
            read("minDelayTarget", 1) > read("maxDelayTarget", 20)) {
            throw invalid("Invalid retry stages or delay bounds");
        }
    }
    // Comes last, so a fault inside the examined retry policy is reported before an unknown option
    // beside it.
    for (const auto& [name, item] : section.items()) {
        if (name != "healthyRetryPolicy" && name != "defaultHealthyRetryPolicy" &&
            name != "disableSubscriptionOverrides") {
            throw invalid("Unsupported delivery policy option");
        }
    }
}

RetrySchedule retry(const Delivery& delivery) {
    const auto& protocol = delivery.subscription.protocol;
    if (protocol != "http" && protocol != "https") return RetrySchedule{100015, 20};
    json document = json::object();
    if (const auto found = delivery.subscription.attrs.find("DeliveryPolicy");
        found != delivery.subscription.attrs.end()) {
        try {
            document = models::json::parse(found->second);
        } catch (const std::exception&) {
            document = json::object();
        }
    }
    const auto& section = http_section(document);
    const json* policy = nullptr;
    if (section.is_object()) {
        // The first name present wins even if its value is not an object; the defaults apply then,
        // not the second policy.
        for (const auto* name : {"healthyRetryPolicy", "defaultHealthyRetryPolicy"}) {
            if (const auto found = section.find(name); found != section.end()) {
                policy = &*found;
                break;
            }
        }
    }
    const auto read = [&](const char* name, std::uint64_t fallback) {
        if (policy == nullptr || !policy->is_object()) return fallback;
        const auto found = policy->find(name);
        if (found == policy->end()) return fallback;
        return whole(*found).value_or(fallback);
    };
    const auto retries = read("numRetries", 50);
    const auto no_delay = read("numNoDelayRetries", 3);
    const auto min_delay = read("numMinDelayRetries", 2);
    const auto max_delay = read("numMaxDelayRetries", 0);
    auto lo = read("minDelayTarget", 1);
    auto hi = read("maxDelayTarget", 20);
    std::string function = "exponential";
    if (policy != nullptr && policy->is_object()) {
        const auto found = policy->find("backoffFunction");
        if (found != policy->end() && found->is_string()) function = found->get<std::string>();
    }
    // A zero minimum would be a divisor in the geometric function and would keep the exponential
    // one at zero.
    if (lo == 0) lo = 1;
    // The linear function subtracts lo from hi, which would wrap if hi were smaller.
    if (hi < lo) hi = lo;

    // The first attempt is not a retry, hence one more: 50 retries allow 51 attempts.
    RetrySchedule out{saturating_add(retries, 1), 0};
    const auto n = std::max<std::uint64_t>(delivery.attempts, 1);
    const auto quick = saturating_add(no_delay, min_delay);
    if (n <= no_delay) {
        out.delay = 0;
    } else if (n <= quick) {
        out.delay = lo;
    } else if (n <= saturating_sub(retries, max_delay)) {
        const auto k = std::max<std::uint64_t>(saturating_sub(n, quick), 1);
        // The length of the growing stage, 50 - 5 - 0 = 45 by default. It is a divisor in backoff,
        // so it must not be zero.
        auto stretch = saturating_sub(saturating_sub(retries, quick), max_delay);
        if (stretch == 0) stretch = 1;
        // After attempt 10 by default, k is 5 and the exponential value 32, which the cap brings
        // down to 20.
        out.delay = std::min(backoff(function, k, stretch, lo, hi), hi);
    } else {
        out.delay = hi;
    }
    return out;
}

}  // namespace quoravin::services::sns
