// The configuration records: the root `Config` and the sections that it selects (IAM, S3,
// compute, DNS, partitions, DynamoDB; observability and the S3 records live with their services).
// Immutable values owned by start-up and shared read-only after loading.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/config/dynamodb_config.hpp"
#include "models/config/grants_directory_config.hpp"
#include "models/config/iam_enforcement.hpp"
#include "models/config/local_nfs_config.hpp"
#include "models/config/local_regional_config.hpp"
#include "models/config/observability_config.hpp"
#include "models/config/reports_config.hpp"
#include "models/config/s3_directory_config.hpp"
#include "models/config/s3_limits.hpp"
#include "models/region.hpp"

namespace quoravin::models::config {

// The address at which workload containers reach the emulator: an absolute http(s) URL with
// a host and no trailing slash or white space, kept exactly as written.
class EndpointUrl {
public:
    // Checks `text`; throws std::invalid_argument with the refusal text.
    static EndpointUrl from(std::string text);
    const std::string& text() const { return text_; }
    const std::string& to_string() const { return text_; }
    bool operator==(const EndpointUrl&) const = default;

private:
    explicit EndpointUrl(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

struct WorkloadsConfig {
    struct Off {
        bool operator==(const Off&) const = default;
    };
    struct On {
        EndpointUrl endpoint_url;
        // Read when given (empty otherwise) and not used: task relays run `ecs.relay_image`.
        std::string ecs_relay_image;
        bool operator==(const On&) const = default;
    };
    std::variant<Off, On> credentials;
    bool operator==(const WorkloadsConfig&) const = default;
};

struct IamConfig {
    IamEnforcement enforcement = IamEnforcement::Off;
    WorkloadsConfig workloads;
    // The delegation policy templates, template ARN to policy document text.
    std::map<std::string, std::string> delegation_templates;
    // The DNS name under which outbound web identity federation allocates issuer URLs.
    std::optional<std::string> outbound_issuer_domain;
    bool operator==(const IamConfig&) const = default;
};

struct SelectParquetConfig {
    std::filesystem::path python;
    std::filesystem::path script;
    bool operator==(const SelectParquetConfig&) const = default;
};

struct TorrentPrefix {
    std::string bucket;
    std::string prefix;
    bool operator==(const TorrentPrefix&) const = default;
};

struct TorrentConfig {
    std::string origin;
    std::vector<TorrentPrefix> public_prefixes;
    bool operator==(const TorrentConfig&) const = default;
};

struct S3Config {
    S3Limits limits;
    std::optional<LocalNfsConfig> files_nfs;
    std::optional<std::string> object_lambda_origin;
    std::optional<SelectParquetConfig> select_parquet;
    std::optional<TorrentConfig> torrents;
    std::optional<GrantsDirectoryConfig> access_grants_directory;
    std::optional<LocalRegionalConfig> regional;
    std::optional<S3DirectoryConfig> directory;
    std::optional<std::string> archive_role;
    std::optional<ReportsConfig> reports;
    bool operator==(const S3Config&) const = default;
};

struct Ec2Config {
    std::map<std::string, std::string> images;  // image id -> LXD image
    std::string ssh_keygen_binary;
    std::uint64_t lxd_probe_timeout_ms = 0;
    // The LXD storage pool that instances' root disks are made on.
    std::string lxd_storage_pool = "default";
    // How many machine jobs (launch, start, stop, reboot, teardown) run at once; the rest queue
    // in order. At least 1.
    std::uint32_t max_machine_jobs = 8;
    bool operator==(const Ec2Config&) const = default;
};

struct RdsConfig {
    std::map<std::string, std::string> images;  // engine -> container image
    std::string endpoint_host;
    bool operator==(const RdsConfig&) const = default;
};

struct LambdaConfig {
    std::map<std::string, std::string> runtimes;  // runtime -> container image
    // Idle warm function containers kept at most; one more sends the least recently used away.
    std::uint32_t max_warm_containers = 16;
    bool operator==(const LambdaConfig&) const = default;
};

struct StatesConfig {
    // Step Functions executions RUNNING at once (parked waits included); one more start is
    // refused "ExecutionLimitExceeded". At least 1.
    std::uint32_t max_running_executions = 10'000;
    // What the ended executions kept hold at most, their records and histories counted; past
    // it the one that ended first is forgotten. At least 1.
    std::uint64_t max_ended_execution_bytes = std::uint64_t{256} << 20;
    // What the RUNNING executions may hold together (each weighed as it starts); one more start
    // past it is refused "ExecutionLimitExceeded". At least 1.
    std::uint64_t max_running_execution_bytes = std::uint64_t{256} << 20;
    bool operator==(const StatesConfig&) const = default;
};

struct EcrConfig {
    std::string registry_image;
    std::uint16_t registry_port = 0;
    bool operator==(const EcrConfig&) const = default;
};

struct EcsConfig {
    // The image of task relays; its entry point is the relay program.
    std::string relay_image = "quoravin/ecs-relay:1";
    bool operator==(const EcsConfig&) const = default;
};

struct DnsConfig {
    std::string listen;
    std::string address;  // dotted-quad IPv4, checked when read
    bool operator==(const DnsConfig&) const = default;
};

struct PartitionsConfig {
    std::map<std::string, std::string> sources;  // CIDR block -> region name
    bool operator==(const PartitionsConfig&) const = default;
};

struct Config {
    std::string listen;
    std::optional<DnsConfig> dns;
    std::string account_id;
    IamConfig iam;
    S3Config s3;
    ObservabilityConfig observability;
    PartitionsConfig partitions;
    std::vector<Region> regions;
    std::filesystem::path data_dir;
    std::string docker_binary;
    std::string lxc_binary;
    Ec2Config ec2;
    LambdaConfig lambda;
    StatesConfig states;
    RdsConfig rds;
    EcrConfig ecr;
    DynamoDbConfig dynamodb;
    EcsConfig ecs;
    // Root keys of the file that no setting reads: skipped, and named in a warning at the start.
    std::vector<std::string> unknown_keys;
    bool operator==(const Config&) const = default;
};

}  // namespace quoravin::models::config
