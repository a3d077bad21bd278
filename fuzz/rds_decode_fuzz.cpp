// Feeds arbitrary bytes, read as a form, to every RDS request decoder and to the action rows.
// Each decoder either passes or refuses with a 400 AwsError of the codes it may give; the ones
// that never fail never throw; what passes keeps the contract (a required field is the first
// value sent), the action rows name only "rds:" actions, and the decoded instance encodes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "models/query.hpp"
#include "models/rds/records.hpp"
#include "routes/rds/actions.hpp"
#include "routes/rds/decode.hpp"
#include "routes/rds/encode.hpp"

using namespace quoravin;

namespace {

using Params = models::query::QueryParams;

void check(bool holds) {
    if (!holds) std::abort();
}

template <class Step>
void refused_with(Step&& step, std::initializer_list<std::string_view> codes) {
    try {
        step();
    } catch (const AwsError& error) {
        check(error.status == 400);
        bool known = false;
        for (const auto code : codes) known = known || error.code == code;
        check(known);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Params params(models::query::decode_form(text));
    namespace decode = routes::rds::decode;

    refused_with(
        [&] {
            const auto request = decode::new_instance(params);
            check(request.identifier == params.get("DBInstanceIdentifier"));
            check(request.engine == params.get("Engine"));
            models::rds::DbInstance instance;
            instance.identifier = request.identifier;
            instance.master_username = request.master_username.value_or("");
            instance.db_name = request.db_name;
            instance.tags = request.tags;
            instance.vpc_security_group_ids = request.vpc_security_group_ids;
            instance.subnet_group_name = request.subnet_group_name;
            check(!routes::rds::encode::instance(instance).render().empty());
        },
        {"MissingParameter", "InvalidParameterValue"});
    refused_with([&] { decode::modification(params); },
                 {"MissingParameter", "InvalidParameterValue"});
    refused_with(
        [&] {
            const auto group = decode::subnet_group(params);
            check(group.name == params.get("DBSubnetGroupName"));
        },
        {"MissingParameter"});
    refused_with(
        [&] {
            const auto snapshot = decode::final_snapshot(params);
            check(snapshot == params.get("FinalDBSnapshotIdentifier"));
        },
        {"InvalidParameterValue", "InvalidParameterCombination"});
    refused_with(
        [&] {
            const auto filter = decode::instance_filter(params);
            check(filter.identifier == params.get("DBInstanceIdentifier"));
        },
        {"InvalidParameterValue"});
    refused_with(
        [&] {
            AwsRequest request;
            request.method = "POST";
            request.path = "/";
            request.headers["content-type"] = "application/x-www-form-urlencoded";
            request.body = std::string(text);
            const auto targets = routes::rds::actions::targets(request, "123456789012");
            if (targets) {
                check(!targets->empty());
                for (const auto& target : *targets) check(target.action.starts_with("rds:"));
            }
        },
        {"MissingParameter"});
    // Never fail.
    decode::snapshot_filter(params);
    for (const auto& tag : decode::tags(params)) (void)tag;
    decode::named_list(params, "SubnetIds", "SubnetIdentifier");
    return 0;
}
