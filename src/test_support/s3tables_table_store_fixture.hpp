// S3TablesStoreFixture: a TableStore over an S3 service in memory, started on a memory catalog
// and a change log in a temporary directory, with a manual clock and sequential ids, and the
// helpers its tests share (calls by operation name through the request layer's table, the refusal
// of a call, the catalog as it stands, reopening over what was stored). For unit tests only; one
// per test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "models/error.hpp"
#include "routes/s3tables/requests.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/table_warehouses.hpp"
#include "services/s3tables/table_store.hpp"
#include "test_support/failure_text.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/store_calls.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::s3tables {

inline constexpr const char* tables_account = "123456789012";

class S3TablesStoreFixture : public ::testing::Test {
  protected:
    using json = nlohmann::json;

    S3TablesStoreFixture() { store = open(); }

    std::shared_ptr<TableStore> open() {
        auto made = std::make_shared<TableStore>(tables_account,
                                                 std::make_shared<s3::S3TableWarehouses>(s3), ids,
                                                 clock, std::string(tables_account) + "/s3tables");
        made->start(catalog,
                    test_support::store_change_log(directory.path(), tables_account, "s3tables"));
        return made;
    }
    // Stops the store (its checkpoint written) and opens another over what it stored.
    void reopen() {
        store->stop();
        store.reset();
        store = open();
    }

    json call(std::string_view operation, const json& input,
              const std::string& region = "us-east-1") {
        return quoravin::routes::s3tables::execute(*store, region, operation, input);
    }
    // "Code: message (status)" of the refusal, or "" when the call succeeds.
    std::string refusal(std::string_view operation, const json& input,
                        const std::string& region = "us-east-1") {
        try {
            call(operation, input, region);
        } catch (const AwsError& error) {
            return std::string(error.what()) + " (" + std::to_string(error.status) + ")";
        }
        return "";
    }
    std::string bucket_arn(const std::string& name, const std::string& region = "us-east-1") {
        return "arn:aws:s3tables:" + region + ":" + tables_account + ":bucket/" + name;
    }
    // Creates the table bucket `name` and answers its ARN.
    std::string create(const std::string& name, const std::string& region = "us-east-1") {
        return call("CreateTableBucket", {{"name", name}}, region).at("arn").get<std::string>();
    }
    // Puts the table `name` of the namespace `name_space` (its id `id`, its ARN the bucket's
    // "/table/{id}") straight into the catalog of the bucket `arn`, as `edit` leaves it.
    void put_table(const std::string& arn, const std::string& name_space, const std::string& name,
                   const std::string& id, const std::function<void(Table&)>& edit = {}) {
        Table table;
        table.id = id;
        table.name_space = name_space;
        table.name = name;
        table.arn = arn + "/table/" + id;
        if (edit) edit(table);
        store->transact([&](Change& change) {
            change.put_table(arn, name_space + "/" + name, std::make_shared<const Table>(table));
            return json();
        });
    }
    TableCatalog catalog_now() {
        TableCatalog copy;
        store->read([&](const TableCatalog& held) {
            copy = held;
            return json();
        });
        return copy;
    }
    bool s3_has(const std::string& bucket) {
        try {
            s3->bucket(bucket);
            return true;
        } catch (const AwsError&) {
            return false;
        }
    }

    test_support::TempDirectory directory;
    std::shared_ptr<clock::ManualClock> clock =
        std::make_shared<clock::ManualClock>(clock::WallTime(std::chrono::seconds(1'700'000'000)));
    std::shared_ptr<ids::SequentialIds> ids = std::make_shared<ids::SequentialIds>();
    std::shared_ptr<s3::S3> s3 =
        s3::S3::persistent(std::make_shared<s3::testing::TestObjects>(),
                           std::make_shared<s3::testing::MemoryCatalog>(), ids, clock);
    std::shared_ptr<clients::catalog::MemorySnapshotStore> catalog =
        std::make_shared<clients::catalog::MemorySnapshotStore>();
    std::shared_ptr<TableStore> store;
};

}  // namespace quoravin::services::s3tables
