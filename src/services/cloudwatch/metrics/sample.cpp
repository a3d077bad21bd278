/*
 * Turns CloudWatch request members into a checked Sample identity and converts identities and
 * aggregates to and from the text that the store keeps. A request passes through identity, which
 * checks the namespace and then reads name, dimensions and unit, throwing at the first fault. The
 * store then calls metric_id for the key, minute_of for the bucket and payload for the value, and
 * read_payload reverses the last. Nothing is shared between calls except constants, so the one
 * ordering rule is that dimensions are sorted before metric_id sees them.
 */
#include "services/cloudwatch/metrics/sample.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <set>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "models/json/writer.hpp"
#include "services/cloudwatch/input.hpp"

namespace quoravin::services::cloudwatch::metrics {

using models::error::AwsError;
using nlohmann::json;

namespace {

// clang-format off
constexpr std::array<std::string_view, 27> kUnits = {
    "Seconds",          "Microseconds",     "Milliseconds",     "Bytes",
    "Kilobytes",        "Megabytes",        "Gigabytes",        "Terabytes",
    "Bits",             "Kilobits",         "Megabits",         "Gigabits",
    "Terabits",         "Percent",          "Count",            "Bytes/Second",
    "Kilobytes/Second", "Megabytes/Second", "Gigabytes/Second", "Terabytes/Second",
    "Bits/Second",      "Kilobits/Second",  "Megabits/Second",  "Gigabits/Second",
    "Terabits/Second",  "Count/Second",     "None"};
// clang-format on

constexpr std::size_t kMaxDimensions = 30;

// The cast matters where char is signed: byte 0xC3 would be negative there, compare below 0x80 and
// pass as ASCII.
bool ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Accepts 1 to 255 bytes in the range 0x20 to 0x7E, so a tab and any UTF-8 multibyte character are
// refused. A colon is refused in first place only: ":App" fails, "ends:" passes.
void check_namespace(std::string_view text) {
    const bool printable = std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7F;
    });
    // The empty test comes before front(), which needs at least one character.
    if (text.empty() || text.size() > 255 || !printable || text.front() == ':') {
        throw invalid_value("Invalid Namespace");
    }
}

void append_number(std::string& out, double value) {
    // JSON has no infinity or NaN. The null written instead does not read back, because
    // read_payload requires numbers, so callers check for finite values first.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // to_chars without a precision gives the shortest text that reads back to the same double, at
    // most 24 characters, and writes no terminator, so the end comes from result.ptr.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Writes pairs as arrays, such as [["Host","a"]], in the order given. Sorting is left to
// dimensions(), so an unsorted list would give a different id for the same metric.
void append_dimensions(std::string& out, const Dimensions& dimensions) {
    out += '[';
    bool first = true;
    for (const auto& [name, value] : dimensions) {
        if (!first) out += ',';
        first = false;
        out += '[';
        models::json::append_string(out, name);
        out += ',';
        models::json::append_string(out, value);
        out += ']';
    }
    out += ']';
}

}  // namespace

Sample identity(std::string_view region, std::string_view namespace_, const json& member) {
    check_namespace(namespace_);
    Sample sample;
    sample.region = std::string(region);
    sample.namespace_ = std::string(namespace_);
    sample.name = string(member, "MetricName", 255);
    sample.dimensions = dimensions(member);
    sample.unit = unit(member);
    return sample;
}

Dimensions dimensions(const json& member) {
    // The parameter hides the function of the same name, hence the qualified call.
    const json* list = cloudwatch::member(member, "Dimensions");
    if (list == nullptr) return {};
    if (!list->is_array()) throw invalid_value("Dimensions");
    Dimensions result;
    // A set, so that a long list costs n log n rather than n² comparisons.
    std::set<std::string, std::less<>> names;
    for (const json& element : *list) {
        std::string name = string(element, "Name", 255);
        std::string value = string(element, "Value", 1024);
        const bool repeated = !names.insert(name).second;
        // front() needs a non-empty name, which string() has already ensured by refusing empty
        // text. The insert above copies the name, so it can still be moved into the result below.
        if (name.front() == ':' || !ascii(name) || !ascii(value) || repeated) {
            throw invalid_value("Invalid or duplicate dimension");
        }
        result.emplace_back(std::move(name), std::move(value));
    }
    // Checked after the loop, so 31 dimensions that include a repeat are reported as a duplicate
    // and not as too many.
    if (result.size() > kMaxDimensions) throw invalid_value("At most 30 dimensions");
    // Names are unique by now, so the pairs are ordered by name alone and the request's order
    // cannot affect the metric id.
    std::sort(result.begin(), result.end());
    return result;
}

std::string unit(const json& member) {
    const json* value = cloudwatch::member(member, "Unit");
    // Absent means "None", but a Unit that is present as JSON null goes on to text(), which
    // reports a missing parameter. The match below is case-sensitive: "count" is refused.
    if (value == nullptr) return "None";
    const std::string_view name = text(member, "Unit");
    if (std::find(kUnits.begin(), kUnits.end(), name) == kUnits.end()) {
        throw invalid_value("Unsupported unit");
    }
    return std::string(name);
}

double number(const json& value) {
    if (!value.is_number()) throw invalid_value("Metric values must be numeric");
    const double number = value.get<double>();
    // About 2.35e108, so 1e108 passes and 1e109 does not. The finite test is needed as well, since
    // NaN compares false with any bound.
    static const double bound = std::ldexp(1.0, 360);
    if (!std::isfinite(number) || std::fabs(number) > bound) {
        throw invalid_value("Metric value outside supported range");
    }
    return number;
}

// Unit, timestamp and values are left out, so all units of a metric share one id. JSON quoting
// keeps the fields apart even when a name contains a comma or a quotation mark.
std::string metric_id(const Sample& sample) {
    std::string out = "[";
    models::json::append_string(out, sample.region);
    out += ',';
    models::json::append_string(out, sample.namespace_);
    out += ',';
    models::json::append_string(out, sample.name);
    out += ',';
    append_dimensions(out, sample.dimensions);
    out += ']';
    return out;
}

std::string dimensions_json(const Dimensions& dimensions) {
    std::string out;
    append_dimensions(out, dimensions);
    return out;
}

std::string payload(const Aggregate& aggregate) {
    std::string out = "{\"count\":";
    append_number(out, aggregate.count);
    out += ",\"sum\":";
    append_number(out, aggregate.sum);
    out += ",\"min\":";
    append_number(out, aggregate.min);
    out += ",\"max\":";
    append_number(out, aggregate.max);
    out += '}';
    return out;
}

// Members may come in any order. Faults found here are std::runtime_error, which the store catches
// and reports as a database failure.
Aggregate read_payload(std::string_view text) {
    const json value = models::json::parse(text);
    const auto field = [&](const char* name) {
        const auto found = value.find(name);
        if (found == value.end() || !found->is_number()) {
            throw std::runtime_error("bucket payload lacks a number");
        }
        return found->get<double>();
    };
    if (!value.is_object()) throw std::runtime_error("bucket payload is not an object");
    return {field("count"), field("sum"), field("min"), field("max")};
}

// Writing and reading must build the same string, so the minute passed in is the bucket's start
// and not the sample's own time.
std::string bucket_purpose(std::string_view metric, std::string_view unit, std::int64_t minute) {
    std::string out(metric);
    out += '|';
    out += unit;
    out += '|';
    out += std::to_string(minute);
    return out;
}

std::int64_t minute_of(std::int64_t time) {
    // The remainder takes the sign of the time. For 119 it is 59, giving 60; for -1 it is -1,
    // giving -1 + 1 - 60 = -60; for -60 it is 0 and the time stands.
    const std::int64_t rest = time % 60;
    return rest < 0 ? time - rest - 60 : time - rest;
}

}  // namespace quoravin::services::cloudwatch::metrics
