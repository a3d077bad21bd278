// StoreTableData: S3's service-role authorizer's way into this store for S3 calls on backing
// buckets: the calls a role makes there are judged as the table data calls they stand for
// (`data_targets`), with the table bucket's and the table's policies (resources.hpp). Holds the
// store weakly, since S3 holds this; safe to call from any thread.
#pragma once

#include <memory>

#include "services/invocation/table_data.hpp"

namespace quoravin::services::s3tables {

class TableStore;

class StoreTableData final : public invocation::TableData {
  public:
    explicit StoreTableData(std::weak_ptr<TableStore> store) : store_(std::move(store)) {}

    // A bucket with a backing bucket's name asks the catalog; once the store is gone such a
    // bucket takes nothing ("S3 Tables backing buckets take only table data calls").
    std::optional<std::vector<invocation::TableDataTarget>> targets(
        std::string_view action, std::string_view resource) const override;

  private:
    std::weak_ptr<TableStore> store_;
};

}  // namespace quoravin::services::s3tables
