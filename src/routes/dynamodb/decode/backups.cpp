/*
 * Turns the members of a parsed request into backup records in two phases: values are read and
 * their broken rules gathered in a list, then a reject call throws that list or lets the code go
 * on to fill the record. The order of reads and rejects therefore decides which error a caller
 * sees when a request has several. The two restore decoders are built from the smaller ones, and
 * each of those parts rejects on its own, so the first failing part hides the rest.
 */
#include "routes/dynamodb/decode/backups.hpp"

#include <limits>

#include "models/violations.hpp"
#include "routes/dynamodb/decode/indexes.hpp"
#include "routes/dynamodb/decode/members.hpp"
#include "routes/dynamodb/decode/names.hpp"

namespace quoravin::routes::dynamodb::decode::backups {

using models::date_time::Instant;
using models::violations::Violations;

namespace {

// A name member: the null violation when missing, else the pattern and then 3 to 255.
std::string checked_name(const DynamoInput& input, std::string_view member, std::string_view path) {
    auto text = input.text(member);
    // Thrown alone, since the checks below dereference the text.
    if (!text) throw models::violations::error({models::violations::null(path)});
    // Both rules run even when the first fails, and the pattern is reported first: "" gives two
    // violations, while "a b c" breaks only the pattern because its length of 5 is in range.
    auto found = names::pattern(*text, path);
    models::violations::add(found, models::violations::length(*text, path, 3, 255));
    models::violations::reject(found);
    // The string is moved out of the local optional; returning *text would copy it.
    return std::move(*text);
}

// An absent member gives nullopt, but one of the wrong type throws from the read itself.
std::optional<Instant> timestamp(const DynamoInput& input, std::string_view member) {
    const auto stamp = input.timestamp(member);
    if (!stamp) return std::nullopt;
    return input::instant_of(*stamp);
}

// Matching is case-sensitive, so "user" gives nullopt. Keep these names in step with the enum list
// in list_backups, which is what the error message shows.
std::optional<records::BackupTypeFilter> parse_type(std::string_view text) {
    if (text == "USER") return records::BackupTypeFilter::USER;
    if (text == "SYSTEM") return records::BackupTypeFilter::SYSTEM;
    if (text == "AWS_BACKUP") return records::BackupTypeFilter::AWS_BACKUP;
    if (text == "ALL") return records::BackupTypeFilter::ALL;
    return std::nullopt;
}

}  // namespace

std::string backup_arn(const DynamoInput& input) {
    auto text = input.text("BackupArn");
    if (!text) throw models::violations::error({models::violations::null("backupArn")});
    // Only the length is checked, not the shape of an ARN: 1024 letters "a" pass.
    models::violations::reject(models::violations::length(*text, "backupArn", 37, 1024));
    return std::move(*text);
}

std::string backup_name(const DynamoInput& input) {
    return checked_name(input, "BackupName", "backupName");
}

std::string target_name(const DynamoInput& input) {
    return checked_name(input, "TargetTableName", "targetTableName");
}

// These four reads come before the rules, so a wrong type in one of them wins over a broken rule
// in another.
records::ListBackups list_backups(const DynamoInput& input) {
    const auto table = input.text("TableName");
    const auto limit = input.long_integer("Limit");
    const auto start = input.text("ExclusiveStartBackupArn");
    const auto type = input.text("BackupType");
    Violations found;
    if (table) {
        // The table may be given as an ARN or a plain name. An ARN is held to a length of 1 to
        // 1024 only; other text goes through the rules for an existing name.
        if (models::dynamodb::TableArn::parse(*table)) {
            models::violations::add(found,
                                    models::violations::length(*table, "tableName", 1, 1024));
        } else {
            models::violations::add(found, names::existing_name(*table, "tableName"));
        }
    }
    if (limit) {
        models::violations::add(found, models::violations::at_least(*limit, "limit", 1));
        models::violations::add(found, models::violations::at_most(*limit, "limit", 100));
    }
    if (start)
        models::violations::add(
            found, models::violations::length(*start, "exclusiveStartBackupArn", 37, 1024));
    records::ListBackups out;
    if (type) {
        // gather moves violations into the shared list and hands back the value, so it has to run
        // before the reject. An absent type leaves the record's default in place.
        out.backup_type = members::gather(
            found, members::optional<records::BackupTypeFilter>(
                       type, "backupType", {"USER", "SYSTEM", "AWS_BACKUP", "ALL"}, parse_type));
    }
    models::violations::reject(found);
    if (table) out.table = models::dynamodb::TableRef::parse(*table);
    out.limit = limit;
    out.exclusive_start_backup_arn = start;
    // Read only after the reject, so a broken rule above is reported ahead of a malformed time: a
    // Limit of 101 with a bound of "soon" gives the limit violation.
    out.time_range_lower_bound = timestamp(input, "TimeRangeLowerBound");
    out.time_range_upper_bound = timestamp(input, "TimeRangeUpperBound");
    return out;
}

records::RestoreOverrides overrides(const DynamoInput& input) {
    Violations found;
    records::RestoreOverrides out;
    // The gather calls fix the order of the messages: billing mode, throughput, encryption, global
    // indexes, then local ones.
    out.billing_mode = members::gather(
        found, members::billing_mode_at(input, "BillingModeOverride", "billingModeOverride"));
    out.provisioned_throughput = members::gather(
        found, members::throughput_member(input, "ProvisionedThroughputOverride",
                                          "provisionedThroughputOverride"));
    out.sse_settings = members::gather(
        found, members::sse_at(input, "SSESpecificationOverride", "sSESpecificationOverride"));
    // Not passed through gather, so this member adds nothing to the violation list.
    out.on_demand_throughput = members::on_demand_member(input, "OnDemandThroughputOverride");
    out.global_secondary_indexes =
        members::gather(found, indexes::indexes(input, indexes::global_override));
    out.local_secondary_indexes =
        members::gather(found, indexes::indexes(input, indexes::local_override));
    models::violations::reject(found);
    return out;
}

records::BackupRestore backup_restore(const DynamoInput& input) {
    records::BackupRestore out;
    // Name, ARN and overrides are not merged into one count: an empty request reports just the
    // missing target name.
    out.target_table_name = target_name(input);
    out.backup_arn = backup_arn(input);
    out.overrides = overrides(input);
    return out;
}

records::PointInTimeRestore point_in_time_restore(const DynamoInput& input) {
    records::PointInTimeRestore out;
    out.target_table_name = target_name(input);
    const auto arn = input.text("SourceTableArn");
    const auto name = input.text("SourceTableName");
    // Equal flags mean both members are present or both are missing, and either case is refused.
    // Past this point exactly one of the two holds a value, which the dereferences below rely on.
    if (arn.has_value() == name.has_value()) {
        throw AwsError("ValidationException",
                       "Exactly one of SourceTableArn or SourceTableName must be specified", 400);
    }
    if (name) {
        auto found = names::pattern(*name, "sourceTableName");
        models::violations::add(found,
                                models::violations::length(*name, "sourceTableName", 3, 255));
        models::violations::reject(found);
        out.source = models::dynamodb::TableRef{*name};
    } else {
        out.source = models::dynamodb::TableRef::parse(*arn);
    }
    const bool latest = input.boolean("UseLatestRestorableTime").value_or(false);
    out.restore_date_time = timestamp(input, "RestoreDateTime");
    // True in the two refused cases: latest with a date, and neither. An explicit false counts as
    // absent, so false without a date gives false == false and throws.
    if (latest == out.restore_date_time.has_value()) {
        throw AwsError("ValidationException",
                       "Exactly one of RestoreDateTime or UseLatestRestorableTime=true must be "
                       "specified",
                       400);
    }
    // Decoded last, so errors in the source or the restore time are reported before any override.
    out.overrides = overrides(input);
    return out;
}

records::RecoverySettings recovery_settings(const DynamoInput& input) {
    const auto structure =
        input.structure("PointInTimeRecoverySpecification", "PointInTimeRecoverySpecification");
    if (!structure) {
        throw models::violations::error(
            {models::violations::null("pointInTimeRecoverySpecification")});
    }
    const auto enabled = structure->boolean("PointInTimeRecoveryEnabled");
    const auto period = structure->long_integer("RecoveryPeriodInDays");
    Violations found;
    // Gathered rather than thrown, so that a bad period is reported in the same error: a period of
    // 36 without the flag gives two violations.
    if (!enabled) {
        found.push_back(models::violations::null(
            "pointInTimeRecoverySpecification.pointInTimeRecoveryEnabled"));
    }
    if (period) {
        constexpr std::string_view path = "pointInTimeRecoverySpecification.recoveryPeriodInDays";
        models::violations::add(found, models::violations::at_least(*period, path, 1));
        models::violations::add(found, models::violations::at_most(*period, path, 35));
    }
    models::violations::reject(found);
    records::RecoverySettings out;
    // The reject above has thrown if the flag was missing, so the dereference has a value;
    // likewise a period is within 1 to 35 here and the narrowing cast loses nothing.
    out.point_in_time_recovery_enabled = *enabled;
    if (period) out.recovery_period_in_days = static_cast<std::uint32_t>(*period);
    return out;
}

}  // namespace quoravin::routes::dynamodb::decode::backups
