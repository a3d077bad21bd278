/*
 * Turns the configuration text into a Config through tables: each record's function holds a static
 * spec that pairs every field name with a closure storing the value in one struct member.
 * read_config starts at the root table, and nested sections are reached because a field's reader
 * can be another record's function. A closure that is not called leaves its member at the in-class
 * default. The IAM workloads value is the exception, read step by step from the cursor because its
 * tag decides which other fields are allowed.
 */
#include "models/config/config_reader.hpp"

#include <limits>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quoravin::models::config {

namespace {

// Value readers.
std::string text(RecordReader& r) { return r.string(); }
// The string becomes a filesystem path by implicit conversion; nothing here looks at whether the
// path exists.
std::filesystem::path path(RecordReader& r) { return r.string("path string"); }
std::uint64_t u64(RecordReader& r) {
    return r.unsigned_integer(std::numeric_limits<std::uint64_t>::max(), "u64");
}
std::uint32_t u32(RecordReader& r) {
    // The cast keeps the value because the reader is given the target type's maximum as its bound.
    // A narrower reader needs its own bound: u16 passes 65535, so 65536 lies outside it.
    return static_cast<std::uint32_t>(
        r.unsigned_integer(std::numeric_limits<std::uint32_t>::max(), "u32"));
}
std::uint16_t u16(RecordReader& r) {
    return static_cast<std::uint16_t>(
        r.unsigned_integer(std::numeric_limits<std::uint16_t>::max(), "u16"));
}
// A bound of which zero would refuse everything.
std::uint32_t positive_u32(RecordReader& r) {
    const auto value = u32(r);
    if (value == 0) r.fail_here("invalid value: integer `0`, expected a nonzero u32");
    return value;
}
std::uint64_t positive_u64(RecordReader& r) {
    const auto value = u64(r);
    if (value == 0) r.fail_here("invalid value: integer `0`, expected a nonzero u64");
    return value;
}
bool boolean(RecordReader& r) { return r.boolean(); }
std::vector<std::string> texts(RecordReader& r) { return r.sequence<std::string>(text); }
std::map<std::string, std::string> text_map(RecordReader& r) {
    return r.map<std::string>(text);
}

// A member that stores what `read` returns; `optional_field` also takes null as absent.
template <class T, class V, class R>
Member<T> field(std::string_view name, bool required, V T::*slot, R read) {
    // The member pointer and the reader are captured by value, since the closure is kept in a
    // static spec and outlives this call.
    return {name, required, [slot, read](RecordReader& r, T& value) { value.*slot = read(r); }};
}

// V is deduced from inside the std::optional, so the same value readers serve plain and optional
// members. The required flag is fixed to false: an optional member has an empty state to fall back
// on.
template <class T, class V, class R>
Member<T> optional_field(std::string_view name, std::optional<V> T::*slot, R read) {
    return {name, false, [slot, read](RecordReader& r, T& value) {
                value.*slot = r.optional<V>(std::function<V(RecordReader&)>(read));
            }};
}

template <class T>
T read(RecordReader& r, const RecordSpec<T>& spec) {
    return r.record(spec);
}

// S3 records.
S3Limits limits(RecordReader& r) {
    // The spec is built on the first call and reused by later ones. C++ makes that initialisation
    // thread-safe, and the spec holds no state of a particular reader, which arrives as an
    // argument each time. The other record functions here follow the same pattern.
    static const RecordSpec<S3Limits> spec{
        "S3Limits",
        true,
        {field("max_stored_bytes", false, &S3Limits::max_stored_bytes, u64),
         field("max_objects", false, &S3Limits::max_objects, u64),
         field("max_buckets", false, &S3Limits::max_buckets, u64),
         field("max_metadata_bytes", false, &S3Limits::max_metadata_bytes, u64)}};
    return read(r, spec);
}

S3DirectoryConfig s3_directory(RecordReader& r) {
    static const RecordSpec<S3DirectoryConfig> spec{
        "DirectoryConfig", true, {field("zones", true, &S3DirectoryConfig::zones, text_map)}};
    return read(r, spec);
}

GrantsDirectoryConfig grants_directory(RecordReader& r) {
    static const RecordSpec<GrantsDirectoryConfig> spec{
        "DirectoryConfig",
        true,
        {field("directory_arn", true, &GrantsDirectoryConfig::directory_arn, text),
         field("users", false, &GrantsDirectoryConfig::users, text_map),
         field("groups", false, &GrantsDirectoryConfig::groups, [](RecordReader& r) {
             // Each key leads to a list of strings, so the list reader serves as the map's value
             // reader: {"admins": ["u1", "u2"]} becomes one entry with two elements.
             return r.map<std::vector<std::string>>(texts);
         })}};
    return read(r, spec);
}

LocalRoute local_route(RecordReader& r) {
    static const RecordSpec<LocalRoute> spec{
        "LocalRoute", true, {field("origin", true, &LocalRoute::origin, text)}};
    return read(r, spec);
}

// Every field but shared_accounts must be given. The identifiers and cidr_block are stored as
// written, without a syntax check at this point; only capacity_bytes is read as a number.
LocalOutpost local_outpost(RecordReader& r) {
    static const RecordSpec<LocalOutpost> spec{
        "LocalOutpost",
        true,
        {field("region", true, &LocalOutpost::region, text),
         field("owner_account", true, &LocalOutpost::owner_account, text),
         field("capacity_bytes", true, &LocalOutpost::capacity_bytes, u64),
         field("vpc_id", true, &LocalOutpost::vpc_id, text),
         field("subnet_id", true, &LocalOutpost::subnet_id, text),
         field("security_group_id", true, &LocalOutpost::security_group_id, text),
         field("cidr_block", true, &LocalOutpost::cidr_block, text),
         field("route", true, &LocalOutpost::route, local_route),
         field("shared_accounts", false, &LocalOutpost::shared_accounts, texts)}};
    return read(r, spec);
}

LocalRegionalConfig regional(RecordReader& r) {
    // Both maps may be left out. The name of a route or an outpost lives only in its map key; the
    // record read for the value does not repeat it.
    static const RecordSpec<LocalRegionalConfig> spec{
        "LocalRegionalConfig",
        true,
        {field("regions", false, &LocalRegionalConfig::regions,
               [](RecordReader& r) { return r.map<LocalRoute>(local_route); }),
         field("outposts", false, &LocalRegionalConfig::outposts,
               [](RecordReader& r) { return r.map<LocalOutpost>(local_outpost); })}};
    return read(r, spec);
}

// Once a reports section is written, its role, interpreter, origin and work directory are all
// needed; only table_bucket_arn may be missing or null.
ReportsConfig reports(RecordReader& r) {
    static const RecordSpec<ReportsConfig> spec{
        "ReportsConfig",
        true,
        {field("role_arn", true, &ReportsConfig::role_arn, text),
         field("python_binary", true, &ReportsConfig::python_binary, path),
         field("origin", true, &ReportsConfig::origin, text),
         field("work_dir", true, &ReportsConfig::work_dir, path),
         optional_field("table_bucket_arn", &ReportsConfig::table_bucket_arn, text)}};
    return read(r, spec);
}

LocalSubnet local_subnet(RecordReader& r) {
    static const RecordSpec<LocalSubnet> spec{
        "LocalSubnet",
        true,
        {field("vpc_id", true, &LocalSubnet::vpc_id, text),
         field("availability_zone_id", true, &LocalSubnet::availability_zone_id, text),
         field("security_groups", true, &LocalSubnet::security_groups, [](RecordReader& r) {
             return r.map<std::vector<std::string>>(texts);
         })}};
    return read(r, spec);
}

// The addresses and subnets have to be given, while the cache size and the idle time keep the
// defaults of LocalNfsConfig when left out.
LocalNfsConfig files_nfs(RecordReader& r) {
    static const RecordSpec<LocalNfsConfig> spec{
        "LocalNfsConfig",
        true,
        {field("bind_ip", true, &LocalNfsConfig::bind_ip, text),
         field("advertised_ipv4", true, &LocalNfsConfig::advertised_ipv4, text),
         field("subnets", true, &LocalNfsConfig::subnets,
               [](RecordReader& r) { return r.map<LocalSubnet>(local_subnet); }),
         field("max_cache_bytes", false, &LocalNfsConfig::max_cache_bytes, u64),
         field("client_idle_seconds", false, &LocalNfsConfig::client_idle_seconds, u64)}};
    return read(r, spec);
}

SelectParquetConfig select_parquet(RecordReader& r) {
    static const RecordSpec<SelectParquetConfig> spec{
        "SelectParquetConfig",
        true,
        {field("python", true, &SelectParquetConfig::python, path),
         field("script", true, &SelectParquetConfig::script, path)}};
    return read(r, spec);
}

TorrentPrefix torrent_prefix(RecordReader& r) {
    static const RecordSpec<TorrentPrefix> spec{
        "TorrentPrefix",
        true,
        {field("bucket", true, &TorrentPrefix::bucket, text),
         field("prefix", true, &TorrentPrefix::prefix, text)}};
    return read(r, spec);
}

TorrentConfig torrents(RecordReader& r) {
    static const RecordSpec<TorrentConfig> spec{
        "TorrentConfig",
        true,
        {field("origin", true, &TorrentConfig::origin, text),
         field("public_prefixes", true, &TorrentConfig::public_prefixes,
               [](RecordReader& r) { return r.sequence<TorrentPrefix>(torrent_prefix); })}};
    return read(r, spec);
}

// limits is a plain field, so S3Limits's own defaults apply when it is missing. The other sections
// are optionals, so a section that was left out stays empty and can be told from one that was
// written with default contents.
S3Config s3(RecordReader& r) {
    static const RecordSpec<S3Config> spec{
        "S3Config",
        true,
        {field("limits", false, &S3Config::limits, limits),
         optional_field("files_nfs", &S3Config::files_nfs, files_nfs),
         optional_field("object_lambda_origin", &S3Config::object_lambda_origin, text),
         optional_field("select_parquet", &S3Config::select_parquet, select_parquet),
         optional_field("torrents", &S3Config::torrents, torrents),
         optional_field("access_grants_directory", &S3Config::access_grants_directory,
                        grants_directory),
         optional_field("regional", &S3Config::regional, regional),
         optional_field("directory", &S3Config::directory, s3_directory),
         optional_field("archive_role", &S3Config::archive_role, text),
         optional_field("reports", &S3Config::reports, reports)}};
    return read(r, spec);
}

// IAM.
IamEnforcement enforcement(RecordReader& r) {
    static const std::vector<std::string_view> names(enforcement_names.begin(),
                                                     enforcement_names.end());
    // The position of the matched name is cast to the enum, so enforcement_names must keep the
    // order of IamEnforcement's enumerators; reordering one alone would silently change what a
    // file means.
    return static_cast<IamEnforcement>(r.unit_enum(names));
}

// The credentials variant is judged once the whole `workloads` value is read, from the
// members kept in document order; its failures take the position of the enclosing record.
WorkloadsConfig workloads_from_members(bool on,
                                       const std::vector<std::pair<std::string, nlohmann::json>>&
                                           members) {
    // Off has no fields. With "credentials": "off" and an endpoint_url beside it, the failure
    // names endpoint_url, the first extra member in document order.
    if (!on) {
        if (!members.empty()) {
            throw RecordFailure{"unknown field `" + members.front().first +
                                "`, there are no fields"};
        }
        return WorkloadsConfig{WorkloadsConfig::Off{}};
    }
    std::optional<EndpointUrl> endpoint_url;
    std::optional<std::string> relay_image;
    for (const auto& [name, value] : members) {
        if (name != "endpoint_url" && name != "ecs_relay_image") {
            throw RecordFailure{"unknown field `" + name +
                                "`, expected `endpoint_url` or `ecs_relay_image`"};
        }
        // The name is one of two by now, so a single flag selects the slot for both the duplicate
        // test and the store.
        bool is_url = name == "endpoint_url";
        // Repetition is tested before the type, so a second endpoint_url is reported as a
        // duplicate even if its value is a number.
        if (is_url ? endpoint_url.has_value() : relay_image.has_value()) {
            throw RecordFailure{"duplicate field `" + name + "`"};
        }
        if (!value.is_string()) {
            throw RecordFailure{"invalid type: " + describe(value) + ", expected a string"};
        }
        if (!is_url) {
            relay_image = value.get<std::string>();
            continue;
        }
        // EndpointUrl::from refuses with std::invalid_argument; passing its text on in a
        // RecordFailure gives this function a single kind of failure for every refused member.
        try {
            endpoint_url = EndpointUrl::from(value.get<std::string>());
        } catch (const std::invalid_argument& refusal) {
            throw RecordFailure{refusal.what()};
        }
    }
    // This has to wait for the end of the loop, because the members may come in either order.
    if (!endpoint_url) throw RecordFailure{"missing field `endpoint_url`"};
    // Older files name a relay image; it is read but not needed (task relays run `ecs.relay_image`).
    return WorkloadsConfig{WorkloadsConfig::On{*endpoint_url, relay_image.value_or("")}};
}

// Handles the array form, where fields are known by position. `elements` leaves out the tag, so
// "on" wants two entries and "off" none: ["off", x] fails with "invalid length 1, expected 0
// elements in sequence".
WorkloadsConfig workloads_from_elements(bool on, const std::vector<nlohmann::json>& elements) {
    const std::size_t wanted = on ? 2 : 0;
    if (elements.size() > wanted) {
        throw RecordFailure{"invalid length " + std::to_string(elements.size()) + ", expected " +
                            std::to_string(wanted) + " elements in sequence"};
    }
    if (!on) return WorkloadsConfig{WorkloadsConfig::Off{}};
    std::vector<std::pair<std::string, nlohmann::json>> members;
    const char* names[] = {"endpoint_url", "ecs_relay_image"};
    for (std::size_t k = 0; k < 2; ++k) {
        // Too few elements are caught at the first empty position: ["on", url] has one element, so
        // k = 1 fails with "invalid length 1". Here the relay image must be present, while the
        // object form may leave it out.
        if (k == elements.size()) {
            throw RecordFailure{"invalid length " + std::to_string(k) +
                                ", expected struct variant WorkloadsConfig::On with 2 elements"};
        }
        members.emplace_back(names[k], elements[k]);
    }
    // Giving the positions their names lets the object form's checks of type and URL apply here
    // unchanged.
    return workloads_from_members(true, members);
}

// Accepts an object with a `credentials` key or an array that starts with the tag. In an object
// the tag may come after the fields it governs, so the other values are held as JSON until the tag
// is known.
WorkloadsConfig workloads(RecordReader& r) {
    static const std::vector<std::string_view> variants = {"off", "on"};
    // This is the reader's own cursor, taken by reference: what is consumed here is consumed for
    // the reader too, so the value must be read to its closing bracket.
    json::Cursor& cursor = r.cursor();
    // Holds an index into `variants`: 0 is off and 1 is on, which is what the `*tag == 1` tests
    // below rely on. While it is empty, no tag has been seen.
    std::optional<std::size_t> tag;
    switch (cursor.peek_kind()) {
        case json::Kind::End:
            // This relies on fail_peek not returning, as there is no break between it and the
            // object case.
            cursor.place().fail_peek(json::fault::eof_value);
        case json::Kind::Object: {
            // A vector of pairs keeps both the order and the repeats of the keys.
            // workloads_from_members needs them to name the first unknown field and to notice a
            // duplicate, which a map would hide.
            std::vector<std::pair<std::string, nlohmann::json>> members;
            cursor.begin_object();
            r.settled(true, [&] {
                bool first = true;
                while (auto key = r.next_key(first)) {
                    // Only a repeated tag is refused in this loop; other repeated keys are
                    // collected and refused later.
                    if (*key == "credentials" && tag) {
                        throw RecordFailure{"duplicate field `credentials`"};
                    }
                    // Each push has its pop after the value is read, so the key is part of the
                    // reader's position only while its own value is being read.
                    r.push(*key);
                    cursor.expect_colon();
                    if (*key == "credentials") {
                        tag = r.variant_identifier(variants);
                    } else {
                        members.emplace_back(*key, r.any());
                    }
                    r.pop();
                }
                // Tested once the keys have run out, since the tag may be the last of them. The
                // dereference of `tag` after this block depends on it.
                if (!tag) throw RecordFailure{"missing field `credentials`"};
                cursor.end_object();
            });
            return workloads_from_members(*tag == 1, members);
        }
        case json::Kind::Array: {
            std::vector<nlohmann::json> elements;
            cursor.begin_array();
            r.settled(false, [&] {
                bool first = true;
                // An empty array has no tag, so it fails with the same message as an object
                // without `credentials`.
                if (!cursor.next_element(first)) {
                    throw RecordFailure{"missing field `credentials`"};
                }
                r.push(std::size_t{0});
                tag = r.variant_identifier(variants);
                r.pop();
                // `first` carries on from the call above, so the cursor treats these as elements
                // that follow the tag.
                while (cursor.next_element(first)) {
                    // The tag took index 0, so the fields start at 1: in ["on", a, b], a is read
                    // at index 1 while `elements` is empty, and b at index 2.
                    r.push(elements.size() + 1);
                    elements.push_back(r.any());
                    r.pop();
                }
                cursor.end_array();
            });
            return workloads_from_elements(*tag == 1, elements);
        }
        default:
            // Any other kind of value ends here. The function has no return after the switch, so
            // invalid_type must not come back.
            r.invalid_type("internally tagged enum WorkloadsConfig");
    }
}

IamConfig iam(RecordReader& r) {
    // enforcement and workloads are both required, so the in-class defaults, such as
    // IamEnforcement::Off, never stand in for a setting that the file forgot.
    static const RecordSpec<IamConfig> spec{
        "IamConfig",
        false,
        {field("enforcement", true, &IamConfig::enforcement, enforcement),
         field("workloads", true, &IamConfig::workloads, workloads),
         field("delegation_templates", false, &IamConfig::delegation_templates, text_map),
         optional_field("outbound_issuer_domain", &IamConfig::outbound_issuer_domain, text)}};
    return read(r, spec);
}

// Observability.
GuestSource guest_source(RecordReader& r) {
    // path and journal_unit are independent optionals, so a GuestSource may come out of this
    // reader with either, both or neither.
    static const RecordSpec<GuestSource> spec{
        "GuestSource",
        true,
        {field("name", true, &GuestSource::name, text),
         optional_field("path", &GuestSource::path, text),
         optional_field("journal_unit", &GuestSource::journal_unit, text),
         field("masks", false, &GuestSource::masks, texts)}};
    return read(r, spec);
}

GuestLogConfig guest_logs(RecordReader& r) {
    static const RecordSpec<GuestLogConfig> spec{
        "GuestLogConfig",
        true,
        {field("enabled", false, &GuestLogConfig::enabled, boolean),
         field("instances", false, &GuestLogConfig::instances, texts),
         field("sources", false, &GuestLogConfig::sources,
               [](RecordReader& r) { return r.sequence<GuestSource>(guest_source); }),
         field("batch_bytes", false, &GuestLogConfig::batch_bytes, u64),
         field("poll_seconds", false, &GuestLogConfig::poll_seconds, u64)}};
    return read(r, spec);
}

SinkFailurePolicy sink_failure_policy(RecordReader& r) {
    static const std::vector<std::string_view> names = {"best-effort", "require-intent"};
    // As with the IAM enforcement, the matched position becomes the enumerator, so `names` must
    // follow the order of SinkFailurePolicy.
    return static_cast<SinkFailurePolicy>(r.unit_enum(names));
}

// No field is required, so a section that sets a single switch leaves the rest at the defaults of
// ObservabilityConfig.
ObservabilityConfig observability(RecordReader& r) {
    using O = ObservabilityConfig;
    static const RecordSpec<O> spec{
        "ObservabilityConfig",
        true,
        {field("enabled", false, &O::enabled, boolean),
         field("management_events", false, &O::management_events, boolean),
         field("data_events", false, &O::data_events, boolean),
         field("services", false, &O::services, texts),
         field("resource_prefixes", false, &O::resource_prefixes, texts),
         field("cloudwatch_delivery", false, &O::cloudwatch_delivery, boolean),
         field("lifecycle_events", false, &O::lifecycle_events, boolean),
         field("api_events_to_eventbridge", false, &O::api_events_to_eventbridge, boolean),
         field("history_region", false, &O::history_region, text),
         field("audit_retention_days", false, &O::audit_retention_days, u32),
         field("log_retention_days", false, &O::log_retention_days, u32),
         field("max_event_bytes", false, &O::max_event_bytes, u64),
         field("outbox_max_bytes", false, &O::outbox_max_bytes, u64),
         field("delivery_max_age_days", false, &O::delivery_max_age_days, u32),
         field("sink_failure_policy", false, &O::sink_failure_policy, sink_failure_policy),
         field("ec2_logs", false, &O::ec2_logs, guest_logs)}};
    return read(r, spec);
}

// Compute, DNS and partitions.
Ec2Config ec2(RecordReader& r) {
    // max_machine_jobs refuses 0, because with no job allowed to run the queue would never move.
    // Left out, it stays 8, and the storage pool stays "default".
    static const RecordSpec<Ec2Config> spec{
        "Ec2Config",
        false,
        {field("images", true, &Ec2Config::images, text_map),
         field("ssh_keygen_binary", true, &Ec2Config::ssh_keygen_binary, text),
         field("lxd_probe_timeout_ms", true, &Ec2Config::lxd_probe_timeout_ms, u64),
         field("lxd_storage_pool", false, &Ec2Config::lxd_storage_pool, text),
         field("max_machine_jobs", false, &Ec2Config::max_machine_jobs, positive_u32)}};
    return read(r, spec);
}

// Zero is refused for all three bounds, as each would then refuse every execution or keep none.
// Left out, they stay at 10,000 executions and twice 256 << 20 = 268,435,456 bytes.
StatesConfig states(RecordReader& r) {
    static const RecordSpec<StatesConfig> spec{
        "StatesConfig",
        false,
        {field("max_running_executions", false, &StatesConfig::max_running_executions,
               positive_u32),
         field("max_ended_execution_bytes", false, &StatesConfig::max_ended_execution_bytes,
               positive_u64),
         field("max_running_execution_bytes", false,
               &StatesConfig::max_running_execution_bytes, positive_u64)}};
    return read(r, spec);
}

RdsConfig rds(RecordReader& r) {
    static const RecordSpec<RdsConfig> spec{
        "RdsConfig",
        false,
        {field("images", true, &RdsConfig::images, text_map),
         field("endpoint_host", true, &RdsConfig::endpoint_host, text)}};
    return read(r, spec);
}

LambdaConfig lambda(RecordReader& r) {
    // max_warm_containers goes through the plain u32 reader, so 0 is accepted: it is a usable
    // setting that keeps no idle container.
    static const RecordSpec<LambdaConfig> spec{
        "LambdaConfig",
        false,
        {field("runtimes", true, &LambdaConfig::runtimes, text_map),
         field("max_warm_containers", false, &LambdaConfig::max_warm_containers, u32)}};
    return read(r, spec);
}

EcrConfig ecr(RecordReader& r) {
    static const RecordSpec<EcrConfig> spec{
        "EcrConfig",
        false,
        {field("registry_image", true, &EcrConfig::registry_image, text),
         field("registry_port", true, &EcrConfig::registry_port, u16)}};
    return read(r, spec);
}

// The only field has a default image, so both a missing section and an empty one give a usable
// EcsConfig.
EcsConfig ecs(RecordReader& r) {
    static const RecordSpec<EcsConfig> spec{
        "EcsConfig", false, {field("relay_image", false, &EcsConfig::relay_image, text)}};
    return read(r, spec);
}

DynamoDbConfig dynamodb(RecordReader& r) {
    // max_bytes may be absent or null, which leaves it empty, but a written 0 is refused; no bound
    // and a bound of zero are thus kept apart. ttl_sweep_seconds does accept 0.
    static const RecordSpec<DynamoDbConfig> spec{
        "DynamoDbConfig",
        true,
        {optional_field("max_bytes", &DynamoDbConfig::max_bytes, positive_u64),
         field("max_tables", false, &DynamoDbConfig::max_tables, positive_u64),
         field("ttl_sweep_seconds", false, &DynamoDbConfig::ttl_sweep_seconds, u64)}};
    return read(r, spec);
}

// Returns the text itself and not a number. Since is_ipv4 refuses leading zeros, each address has
// one spelling, and two texts that pass can be compared as strings.
std::string ipv4_address(RecordReader& r) {
    std::string address = r.string("IPv4 address");
    if (!is_ipv4(address)) r.fail_here("invalid IPv4 address syntax");
    return address;
}

DnsConfig dns(RecordReader& r) {
    // Only `address` is checked for its form here; `listen` is taken as any string.
    static const RecordSpec<DnsConfig> spec{
        "DnsConfig",
        false,
        {field("listen", true, &DnsConfig::listen, text),
         field("address", true, &DnsConfig::address, ipv4_address)}};
    return read(r, spec);
}

PartitionsConfig partitions(RecordReader& r) {
    // The keys of `sources` are CIDR blocks, but they are read as plain text; neither their syntax
    // nor the region names are checked at this stage.
    static const RecordSpec<PartitionsConfig> spec{
        "PartitionsConfig",
        true,
        {field("sources", false, &PartitionsConfig::sources, text_map)}};
    return read(r, spec);
}

// The regions served: at least one, each a region name (models/region.hpp), so that a name
// such as mars-1 stops the start instead of being served as a region.
std::vector<Region> regions(RecordReader& r) {
    auto regions = r.sequence<Region>([](RecordReader& r) {
        auto name = r.string();
        // The name is judged inside the element reader, so the failure is raised while the reader
        // is at the offending element and not after the whole list.
        if (!models::region::is_region_name(name)) {
            // Passing the name through JSON prints it quoted and escaped, so odd characters in it
            // stay readable in the message.
            r.fail_here(fmt::format("invalid value: {}, expected a region name: {}",
                                    describe(nlohmann::json(name)),
                                    models::region::region_name_form));
        }
        return Region(std::move(name));
    });
    if (regions.empty()) r.fail_here("invalid length 0, expected at least one region");
    return regions;
}

}  // namespace

bool is_ipv4(std::string_view text) {
    int parts = 0;
    std::size_t k = 0;
    while (parts < 4) {
        std::size_t start = k;
        unsigned value = 0;
        // Up to four digits are taken, one more than is allowed, so that "1234" is seen as too
        // long by the test below. The cap also keeps `value` at 9999 or less, so it cannot
        // overflow however long the text is.
        while (k < text.size() && k - start < 4 && text[k] >= '0' && text[k] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[k] - '0');
            ++k;
        }
        std::size_t digits = k - start;
        // A lone "0" is a valid part; "00" and "01" are refused for their leading zero, and a
        // missing part, as in "1..2.3", for having no digits.
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[start] == '0')) {
            return false;
        }
        // A dot must follow the first three parts only. For "1.2.3" the text ends where the third
        // dot is due, which returns false.
        if (++parts < 4) {
            if (k >= text.size() || text[k] != '.') return false;
            ++k;
        }
    }
    // Whatever is left after the fourth part spoils the address: "1.2.3.4.5" stops at index 7 of
    // 9.
    return k == text.size();
}

// Reads the root record. Of its sections only `dns` is an optional, so leaving it out gives no
// DnsConfig at all, while s3, observability, partitions, dynamodb, ecs and states fall back to
// default records.
Config read_config(RecordReader& r) {
    static const RecordSpec<Config> spec{
        "Config",
        false,
        {field("listen", true, &Config::listen, text),
         optional_field("dns", &Config::dns, dns),
         field("account_id", true, &Config::account_id, text),
         field("iam", true, &Config::iam, iam),
         field("s3", false, &Config::s3, s3),
         field("observability", false, &Config::observability, observability),
         field("partitions", false, &Config::partitions, partitions),
         field("regions", true, &Config::regions, regions),
         field("data_dir", true, &Config::data_dir, path),
         field("docker_binary", true, &Config::docker_binary, text),
         field("lxc_binary", true, &Config::lxc_binary, text),
         field("ec2", true, &Config::ec2, ec2),
         field("lambda", true, &Config::lambda, lambda),
         field("rds", true, &Config::rds, rds),
         field("ecr", true, &Config::ecr, ecr),
         field("dynamodb", false, &Config::dynamodb, dynamodb),
         field("ecs", false, &Config::ecs, ecs),
         field("states", false, &Config::states, states)}};
    auto config = r.record(spec);
    // Collected after the record is read, when the skipped keys are known. unknown_keys is no
    // field of the spec, so a file cannot set it: a root key of that name is itself unknown.
    config.unknown_keys = r.skipped_root_keys();
    return config;
}

}  // namespace quoravin::models::config
