/*
 * Decides which health-check configurations are accepted, whether a stored check counts as
 * healthy, and which DNS records are answered as a result. A configuration first passes
 * normalize_config, which fills in defaults and refuses what does not fit its type;
 * validate_dependencies then walks the checks it leans on, through children and through CloudWatch
 * alarms. On the record side, validate_records judges a change before it is stored, and
 * select_records picks the failover answer by means of effective. The functions keep no state
 * between calls: checks, alarms and alias verdicts come in as arguments, and refusals leave as
 * AwsError.
 */
#include "services/route53/health.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <set>

#include "models/ip_network.hpp"
#include "models/route53/names.hpp"

namespace quoravin::services::route53::health {

AwsError invalid_input(const std::string& message) {
    return AwsError("InvalidInput", message, 400);
}

namespace {

using nlohmann::json;

const std::set<std::string, std::less<>> endpoint_types = {"HTTP", "HTTPS", "HTTP_STR_MATCH",
                                                           "HTTPS_STR_MATCH", "TCP"};
// The members of all check types together. This catches unknown names; whether a member suits the
// type is decided later, by the function for that type.
const std::set<std::string, std::less<>> config_members = {"Type",
                                                           "IPAddress",
                                                           "FullyQualifiedDomainName",
                                                           "Port",
                                                           "ResourcePath",
                                                           "SearchString",
                                                           "RequestInterval",
                                                           "FailureThreshold",
                                                           "EnableSNI",
                                                           "MeasureLatency",
                                                           "Inverted",
                                                           "Disabled",
                                                           "ChildHealthChecks",
                                                           "HealthThreshold",
                                                           "AlarmIdentifier",
                                                           "InsufficientDataHealthStatus"};

// A JSON integer (not a fraction, not a text) within [low, high].
bool integer_in(const json& value, std::int64_t low, std::int64_t high) {
    // The upper bound is compared as unsigned before the cast, so a number beyond the signed range
    // is refused and cannot wrap to a negative one. This needs a high bound that is not negative.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number <= static_cast<std::uint64_t>(high) &&
               static_cast<std::int64_t>(number) >= low;
    }
    if (!value.is_number_integer()) return false;
    const auto number = value.get<std::int64_t>();
    return number >= low && number <= high;
}

bool ip_address(const std::string& text) {
    // Sixteen bytes hold an IPv6 address, the larger of the two forms; the parsed bytes themselves
    // are not used.
    unsigned char buffer[16];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// Code points below 32 and 127..159, read from UTF-8.
bool has_control(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 32 || byte == 127) return true;
        // In UTF-8 the code points 128..159 are the byte 0xc2 followed by 0x80..0x9f, so U+0085
        // arrives as c2 85. The same second bytes after another lead byte belong to ordinary
        // characters and pass.
        if (byte == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return true;
        }
    }
    return false;
}

// Throws the given message at the first member that is not in the allowed list, so a whole group
// of foreign members shares one wording.
void only(const json& config, std::initializer_list<std::string_view> allowed,
          const std::string& message) {
    for (const auto& [name, value] : config.items()) {
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
            throw invalid_input(message);
        }
    }
}

// Edits the configuration in place and throws at the first fault. normalize_config hands it a
// copy, so a refusal leaves the caller's value as it was.
void normalize_endpoint(json& config, const std::string& type) {
    if (config.contains("IPAddress")) {
        const auto& address = config["IPAddress"];
        if (!address.is_string()) throw invalid_input("IPAddress");
        if (!ip_address(address.get<std::string>())) throw invalid_input("Invalid IPAddress");
        // The dereference relies on ip_address having accepted the text just before, so the order
        // of these tests matters.
        if (!models::ip_network::address(address.get<std::string>())->loopback()) {
            throw invalid_input(std::string(off_host_message));
        }
    }
    if (config.contains("FullyQualifiedDomainName")) {
        const auto& name = config["FullyQualifiedDomainName"];
        if (!name.is_string()) throw invalid_input("FullyQualifiedDomainName");
        const auto text = name.get<std::string>();
        // The parsed name is not kept; the configuration goes on holding the text as it was given.
        models::route53::DnsName::parse(text);
        // These characters would end the host part of a URL or begin a port, so "web.test:80" is
        // refused and the port has to go into "Port".
        if (text.find_first_of("/: ?#") != std::string::npos) {
            throw invalid_input("Invalid FullyQualifiedDomainName");
        }
    }
    // One of the two is enough, and both may be given together.
    if (!config.contains("IPAddress") && !config.contains("FullyQualifiedDomainName")) {
        throw invalid_input("Endpoint checks require IPAddress or FullyQualifiedDomainName");
    }
    const bool https = type.starts_with("HTTPS");
    // The prefix test also covers HTTPS_STR_MATCH. Each remaining endpoint type gets 80, TCP
    // included. The default is written before the range test, so it passes through the same test
    // as a given value.
    if (!config.contains("Port")) config["Port"] = https ? 443 : 80;
    if (!integer_in(config["Port"], 1, 65535)) throw invalid_input("Port requires 1..65535");
    if (!config.contains("RequestInterval")) config["RequestInterval"] = 30;
    const auto& interval = config["RequestInterval"];
    // Two ranges of one value each: 10 and 30 are accepted, 20 is not, and neither is the fraction
    // 10.0 or the text "10".
    if (!integer_in(interval, 10, 10) && !integer_in(interval, 30, 30)) {
        throw invalid_input("Invalid interval/threshold");
    }
    if (!config.contains("FailureThreshold")) config["FailureThreshold"] = 3;
    if (!integer_in(config["FailureThreshold"], 1, 10))
        throw invalid_input("Invalid interval/threshold");
    if (type.ends_with("STR_MATCH")) {
        const auto found = config.find("SearchString");
        // The limit counts bytes and not characters, so 128 characters of two bytes each are
        // already too long.
        if (found == config.end() || !found->is_string() || found->get<std::string>().empty() ||
            found->get<std::string>().size() > 255) {
            throw invalid_input("String-match checks require SearchString of 1..255 bytes");
        }
    }
    if (config.contains("ResourcePath")) {
        const auto& path = config["ResourcePath"];
        // A path that is not a string becomes an empty text here, and the empty test comes before
        // front(), which must not be called on an empty string. The longest path accepted has 255
        // bytes.
        const auto text = path.is_string() ? path.get<std::string>() : std::string();
        if (!path.is_string() || text.empty() || text.front() != '/' || text.starts_with("//") ||
            text.size() >= 256 || has_control(text)) {
            throw invalid_input("ResourcePath must start with /");
        }
    }
    for (const char* derived : {"HealthThreshold", "ChildHealthChecks", "AlarmIdentifier",
                                "InsufficientDataHealthStatus"}) {
        if (config.contains(derived)) {
            throw invalid_input("Derived-check fields cannot be used with endpoint types");
        }
    }
    // Written for the HTTPS types alone; on the others the member stays absent unless it was
    // given.
    if (https && !config.contains("EnableSNI")) config["EnableSNI"] = true;
}

void normalize_alarm(json& config) {
    only(config,
         {"Type", "Inverted", "Disabled", "MeasureLatency", "AlarmIdentifier",
          "InsufficientDataHealthStatus"},
         "Endpoint/child fields cannot be used with CLOUDWATCH_METRIC checks");
    const auto alarm = config.find("AlarmIdentifier");
    // Each contains comes before its subscript, because a subscript on a missing member of a
    // mutable json object would add a null there. This tests the shape only; whether the alarm
    // exists is asked in validate_dependencies.
    if (alarm == config.end() || !alarm->is_object() || !alarm->contains("Name") ||
        !(*alarm)["Name"].is_string() || !alarm->contains("Region") ||
        !(*alarm)["Region"].is_string()) {
        throw invalid_input("AlarmIdentifier requires Name and Region");
    }
    if (!config.contains("InsufficientDataHealthStatus")) {
        config["InsufficientDataHealthStatus"] = "LastKnownStatus";
    }
    const auto& status = config["InsufficientDataHealthStatus"];
    // A value that is not a string differs from all three texts, so it is refused here as well.
    if (status != "Healthy" && status != "Unhealthy" && status != "LastKnownStatus") {
        throw invalid_input("InsufficientDataHealthStatus");
    }
}

void normalize_calculated(json& config) {
    only(config,
         {"Type", "Inverted", "Disabled", "MeasureLatency", "HealthThreshold", "ChildHealthChecks"},
         "Endpoint/alarm fields cannot be used with CALCULATED checks");
    // No children at all is accepted and stored as an empty list.
    if (!config.contains("ChildHealthChecks")) config["ChildHealthChecks"] = json::array();
    const auto& children = config["ChildHealthChecks"];
    if (!children.is_array()) throw invalid_input("ChildHealthChecks");
    if (children.size() > 256) throw invalid_input("Invalid child checks");
    std::set<std::string> seen;
    for (const auto& child : children) {
        // The insert reports false for an id already seen, so a child listed twice is refused
        // instead of counting twice.
        if (!child.is_string() || !seen.insert(child.get<std::string>()).second) {
            throw invalid_input("Invalid child checks");
        }
    }
    if (!config.contains("HealthThreshold")) config["HealthThreshold"] = 1;
    // The threshold is not compared with the number of children, so 3 over two children is
    // accepted, and so is 0.
    if (!integer_in(config["HealthThreshold"], 0, 256)) {
        throw invalid_input("HealthThreshold requires 0..256");
    }
}

// A flag that is missing or not a boolean reads as off, which lets effective work on records that
// did not pass through normalize_config.
bool flag_set(const json& config, const char* name) {
    const auto found = config.find(name);
    return found != config.end() && found->is_boolean() && found->get<bool>();
}

// A depth-first walk over what a check depends on. The path holds the chain from the start down to
// the parent of the current check, and heights holds the finished checks with the length of the
// longest chain from each, itself included. Both the map and the lookup are held by reference and
// must outlive the walk.
struct Dependencies {
    const std::map<std::string, json>& checks;
    const AlarmLookup& alarms;
    std::vector<std::string> path;
    std::map<std::string, std::size_t> heights;

    // The ids a check depends on: its listed children, and for an alarm check the health checks
    // whose metric the alarm watches. Members of the wrong shape are passed over and do not throw.
    std::vector<std::string> of(const json& check) const {
        std::vector<std::string> ids;
        const auto config = check.value("HealthCheckConfig", json::object());
        if (!config.is_object()) return ids;
        if (const auto children = config.find("ChildHealthChecks");
            children != config.end() && children->is_array()) {
            for (const auto& child : *children) {
                if (child.is_string()) ids.push_back(child.get<std::string>());
            }
        }
        // Without a lookup, alarms add no dependencies and only the children count.
        if (config.value("Type", json()) != "CLOUDWATCH_METRIC" || !alarms) return ids;
        const auto identifier = config.value("AlarmIdentifier", json::object());
        if (!identifier.is_object() || !identifier.value("Name", json()).is_string() ||
            !identifier.value("Region", json()).is_string()) {
            return ids;
        }
        json alarm;
        // An alarm that cannot be read adds no dependency. For the check being validated the
        // failure is not lost, as validate_dependencies looks its alarm up again and refuses it
        // there.
        try {
            alarm = alarms(identifier["Region"].get<std::string>(),
                           identifier["Name"].get<std::string>());
        } catch (const std::exception&) {
            return ids;
        }
        // An alarm leads back to a health check only when it watches the HealthCheckStatus metric
        // of Route 53. Following it finds a loop that runs through CloudWatch, such as a check on
        // an alarm that watches the same check.
        if (!alarm.is_object() || alarm.value("Namespace", json()) != "AWS/Route53" ||
            alarm.value("MetricName", json()) != "HealthCheckStatus") {
            return ids;
        }
        const auto dimensions = alarm.value("Dimensions", json::array());
        if (!dimensions.is_array()) return ids;
        for (const auto& dimension : dimensions) {
            if (!dimension.is_object() || dimension.value("Name", json()) != "HealthCheckId") {
                continue;
            }
            const auto value = dimension.value("Value", json());
            // An unknown id from an alarm is skipped, whereas an unknown child id is returned
            // above and makes visit throw NoSuchHealthCheck.
            if (value.is_string() && checks.contains(value.get<std::string>())) {
                ids.push_back(value.get<std::string>());
            }
        }
        return ids;
    }

    // Returns the length of the longest chain starting at this check, and throws when a chain
    // closes on itself or holds more than 16 checks.
    std::size_t visit(const std::string& id) {
        // An id already on the path is a cycle. The size test stops the descent below the
        // sixteenth check, which also bounds the recursion.
        if (!path.empty() &&
            (std::find(path.begin(), path.end(), id) != path.end() || path.size() > 15)) {
            throw invalid_input("Health/alarm dependency cycle or depth >16");
        }
        if (const auto done = heights.find(id); done != heights.end()) {
            // A finished check is not walked again, so its depth has to be tested for each new way
            // of reaching it. A height of 5 below 11 ancestors makes 16 and passes; below 12 it
            // makes 17 and is refused.
            if (done->second + path.size() > 16) throw invalid_input("Health dependency depth >16");
            return done->second;
        }
        const auto found = checks.find(id);
        if (found == checks.end()) {
            throw AwsError("NoSuchHealthCheck", "Health check does not exist", 404);
        }
        path.push_back(id);
        std::size_t height = 1;
        // A check without dependencies keeps the height 1, and one above two such checks gets 2.
        // The longest branch counts, not the sum.
        for (const auto& child : of(found->second)) height = std::max(height, visit(child) + 1);
        path.pop_back();
        // The check itself has just left the path, so the size counts its ancestors and the height
        // counts the check and all below it. Testing before the pop would count the check twice.
        if (path.size() + height > 16) throw invalid_input("Health dependency depth >16");
        heights[id] = height;
        return height;
    }
};

}  // namespace

json normalize_config(const json& given) {
    // Works on a copy, which is returned with the defaults filled in. A default is added only
    // where the member is missing, so normalising a normalised configuration gives it back
    // unchanged.
    auto config = given;
    if (!config.is_object() || !config.contains("Type") || !config["Type"].is_string()) {
        throw invalid_input("HealthCheckConfig Type is required");
    }
    const auto type = config["Type"].get<std::string>();
    if (!endpoint_types.contains(type) && type != "CLOUDWATCH_METRIC" && type != "CALCULATED") {
        throw invalid_input("Unsupported health check type");
    }
    for (const auto& [name, value] : config.items()) {
        if (!config_members.contains(name)) {
            throw invalid_input("Unsupported health check configuration field");
        }
    }
    // Tested before any flag is read, since flag_set would quietly take a text such as "true" for
    // off.
    for (const char* name : {"Inverted", "Disabled", "EnableSNI", "MeasureLatency"}) {
        if (config.contains(name) && !config[name].is_boolean()) {
            throw invalid_input("Invalid health boolean");
        }
    }
    // An explicit false is accepted and kept; only true is refused.
    if (flag_set(config, "MeasureLatency"))
        throw invalid_input("Latency measurements are not implemented");
    // Stored in full so that a configuration with the defaults spelt out equals one that leaves
    // them out, which a repeated creation depends on.
    if (!config.contains("Inverted")) config["Inverted"] = false;
    if (!config.contains("Disabled")) config["Disabled"] = false;
    if (endpoint_types.contains(type)) {
        normalize_endpoint(config, type);
    } else if (type == "CLOUDWATCH_METRIC") {
        normalize_alarm(config);
    } else {
        normalize_calculated(config);
    }
    return config;
}

bool is_endpoint(const json& config) {
    if (!config.is_object()) return false;
    const auto type = config.find("Type");
    return type != config.end() && type->is_string() &&
           endpoint_types.contains(type->get<std::string>());
}

// A disabled check counts as healthy whatever was observed, and the inversion comes last: disabled
// and inverted together give unhealthy. A missing "_healthy" counts as unhealthy, so an inverted
// check without one is healthy. Children and alarms are not consulted here; the stored "_healthy"
// stands for them.
bool effective(const json& check) {
    const auto config =
        check.is_object() ? check.value("HealthCheckConfig", json::object()) : json::object();
    const bool disabled = config.is_object() && flag_set(config, "Disabled");
    const bool inverted = config.is_object() && flag_set(config, "Inverted");
    bool observed = disabled;
    if (!disabled && check.is_object()) {
        const auto healthy = check.find("_healthy");
        observed = healthy != check.end() && healthy->is_boolean() && healthy->get<bool>();
    }
    return observed != inverted;
}

json public_view(const json& check) {
    json view = json::object();
    for (const auto& [name, value] : check.items()) {
        if (!name.starts_with("_")) view[name] = value;
    }
    return view;
}

void validate_dependencies(const std::string& id, const json& config,
                           const std::map<std::string, json>& checks, const AlarmLookup& alarms) {
    // The walk runs on a copy in which the new configuration already stands under its id, so a
    // cycle that this change would close is found before anything is stored.
    auto proposed = checks;
    proposed[id] = json{{"HealthCheckConfig", config}};
    Dependencies walk{proposed, alarms, {}, {}};
    walk.visit(id);
    if (config.value("Type", json()) != "CLOUDWATCH_METRIC") return;
    if (!alarms) throw invalid_input("Monitoring service required");
    // The walk passes over an alarm that cannot be read, so it is looked up once more and this
    // time a failure refuses the configuration. The result is not needed, just the fact that the
    // call returns.
    try {
        const auto& identifier = config.at("AlarmIdentifier");
        alarms(identifier.at("Region").get<std::string>(),
               identifier.at("Name").get<std::string>());
    } catch (const std::exception&) {
        throw invalid_input("Referenced CloudWatch alarm does not exist");
    }
}

// An empty function means there is no monitoring service, which the callers test for. Holding a
// weak pointer keeps the lookup from prolonging the life of the service.
AlarmLookup alarms_of(const std::weak_ptr<invocation::HealthMonitoring>& cloudwatch) {
    if (cloudwatch.expired()) return {};
    return [cloudwatch](std::string_view region, std::string_view name) {
        // Locked anew at each call, because the service may go away after the lookup was made; the
        // lock keeps it alive until the call ends.
        const auto service = cloudwatch.lock();
        if (!service) throw AwsError("ResourceNotFound", "CloudWatch is gone", 404);
        return service->alarm(region, name);
    };
}

// Judges the records in subject, while their peers, the records of the same name and kind, are
// sought in all. The first conflict throws.
void validate_records(const std::vector<RecordSet>& subject, const std::vector<RecordSet>& all,
                      const CheckLookup& checks, const AliasVerdicts* verdicts) {
    const auto peers = [&](const RecordSet& record) {
        std::vector<const RecordSet*> found;
        for (const auto& each : all) {
            if (each.name == record.name && each.kind == record.kind) found.push_back(&each);
        }
        return found;
    };
    for (const auto& record : subject) {
        if (record.health_check_id && checks(*record.health_check_id) == nullptr) {
            throw invalid_input("Record references a nonexistent health check");
        }
        if (record.alias && record.alias->evaluate_target_health) {
            // Asks whether a verdict for the target is known, not whether it is good: a target
            // known to be unhealthy passes, while one without an entry or with an empty entry is
            // refused.
            bool adapted = record.alias->hosted_zone_id == balancer_zone_id && verdicts != nullptr;
            if (adapted) {
                const auto verdict = verdicts->find(record.alias->dns_name.text());
                adapted = verdict != verdicts->end() && verdict->second.has_value();
            }
            if (!adapted) throw invalid_input("Alias target has no health adapter");
        }
        if (record.failover) {
            const auto& kind = record.kind.text();
            if ((*record.failover != "PRIMARY" && *record.failover != "SECONDARY") ||
                (kind != "A" && kind != "AAAA" && kind != "CNAME") || !record.set_identifier ||
                record.set_identifier->empty() || record.weight) {
                throw invalid_input(
                    "Failover requires PRIMARY/SECONDARY, set identifier, A/AAAA/CNAME and no "
                    "weight");
            }
            for (const auto* peer : peers(record)) {
                // A record meets itself among its peers and is recognised by its set identifier.
                // Any other peer must hold the opposite role, so a second PRIMARY under another
                // identifier is refused.
                const bool itself = peer->set_identifier == record.set_identifier;
                if (!peer->failover || peer->weight ||
                    (!itself && *peer->failover == *record.failover)) {
                    throw invalid_input("Conflicting failover record policy");
                }
            }
        } else {
            // The same conflict seen from the other side: a record without failover may not join a
            // name and kind that already has failover records.
            for (const auto* peer : peers(record)) {
                if (peer->failover)
                    throw invalid_input("Simple and failover policies cannot be mixed");
            }
        }
    }
}

// The targets whose health has to be known, written with the same text() by which validate_records
// and select_records look the verdicts up. A target used by several records is listed several
// times.
std::vector<std::string> alias_names(const std::vector<RecordSet>& records) {
    std::vector<std::string> names;
    for (const auto& record : records) {
        if (record.alias && record.alias->evaluate_target_health &&
            record.alias->hosted_zone_id == balancer_zone_id) {
            names.push_back(record.alias->dns_name.text());
        }
    }
    return names;
}

// Records without failover pass through untested, even with a health check attached. Of the
// failover records one is chosen per kind, and these follow in the order of the kinds' texts.
// Grouping goes by kind and not by name, so the records are expected to share one name.
std::vector<RecordSet> select_records(
    std::vector<RecordSet> records, const CheckLookup& checks,
    const std::function<std::optional<bool>(const std::string&)>& alias) {
    std::vector<RecordSet> chosen;
    std::set<std::string> kinds;
    for (const auto& record : records) {
        if (record.failover) {
            kinds.insert(record.kind.text());
        } else {
            chosen.push_back(record);
        }
    }
    // Both tests have to pass, and a record with neither a check nor an evaluated alias counts as
    // healthy. A check that no longer exists counts as unhealthy.
    const auto healthy = [&](const RecordSet& record) {
        if (record.health_check_id) {
            const auto* check = checks(*record.health_check_id);
            if (check == nullptr || !effective(*check)) return false;
        }
        if (record.alias && record.alias->evaluate_target_health) {
            // Without a lookup, or without a verdict for the target, the alias counts as
            // unhealthy.
            const auto verdict = alias ? alias(record.alias->dns_name.text()) : std::nullopt;
            if (!verdict.value_or(false)) return false;
        }
        return true;
    };
    for (const auto& kind : kinds) {
        const RecordSet* primary = nullptr;
        const RecordSet* secondary = nullptr;
        for (const auto& record : records) {
            if (record.kind.text() != kind || !record.failover) continue;
            // The first record of each role wins if there are several.
            if (*record.failover == "PRIMARY" && primary == nullptr) primary = &record;
            if (*record.failover == "SECONDARY" && secondary == nullptr) secondary = &record;
        }
        const RecordSet* pick = nullptr;
        if (primary != nullptr && healthy(*primary)) {
            pick = primary;
        } else if (secondary != nullptr && healthy(*secondary)) {
            pick = secondary;
        } else {
            // With neither side healthy the primary is answered all the same, so a name does not
            // vanish when everything is down. An unhealthy secondary is chosen here only when
            // there is no primary.
            pick = primary != nullptr ? primary : secondary;
        }
        // Nothing is picked for a kind whose failover records hold neither of the two roles.
        if (pick != nullptr) chosen.push_back(*pick);
    }
    return chosen;
}

}  // namespace quoravin::services::route53::health
