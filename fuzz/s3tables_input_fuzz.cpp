// Feeds arbitrary JSON inputs to every S3 Tables operation through the API model check and
// `TableStore::execute`, on a store without a catalog (in memory only) that holds one table
// bucket with a namespace and a table: the first byte picks the operation and the region, the
// rest is the input. Every answer is a JSON value or an AwsError; any other exception or a
// crash is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "routes/s3tables/operations.hpp"
#include "routes/s3tables/requests.hpp"
#include "routes/s3tables/validate_input.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/s3tables/table_store.hpp"

namespace {

using namespace quoravin;
namespace s3tables = services::s3tables;

constexpr std::string_view fuzz_bucket = "arn:aws:s3tables:us-east-1:123456789012:bucket/demo";

s3tables::TableStore& fuzz_store() {
    static const auto made = [] {
        auto store = std::make_shared<s3tables::TableStore>(
            "123456789012", nullptr, std::make_shared<services::ids::SequentialIds>(),
            std::make_shared<services::clock::ManualClock>(
                services::clock::WallTime(std::chrono::seconds(1'700'000'000))),
            "123456789012/s3tables");
        store->transact([](s3tables::Change& change) {
            auto bucket = std::make_shared<s3tables::TableBucket>();
            bucket->name = "demo";
            bucket->arn = std::string(fuzz_bucket);
            bucket->region = "us-east-1";
            bucket->id = "00000000-0000-4000-8000-000000000001";
            bucket->warehouse = "tables-00000000000040008000000000000001";
            bucket->created = "2024-01-01T00:00:00+00:00";
            bucket->encryption = {{"sseAlgorithm", "AES256"}};
            bucket->storage_class = {{"storageClass", "STANDARD"}};
            change.put_bucket(bucket->arn, bucket);
            change.put_namespace(bucket->arn, "ns", s3tables::Namespace{"n-1", bucket->created});
            auto table = std::make_shared<s3tables::Table>();
            table->id = "t-1";
            table->arn = bucket->arn + "/table/t-1";
            table->name_space = "ns";
            table->name = "orders";
            change.put_table(bucket->arn, "ns/orders", table);
            return nlohmann::json();
        });
        return store;
    }();
    return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto& names = routes::s3tables::operations::names;
    // One name past the API's own: a name the model does not list.
    const auto pick = (data[0] & 0x7f) % (names.size() + 1);
    const std::string_view operation = pick < names.size() ? names[pick] : "NoSuchOperation";
    nlohmann::json input;
    try {
        input = models::json::parse(
            std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    } catch (const std::exception&) {
        return 0;
    }
    const std::string region = data[0] & 0x80 ? "us-west-2" : "us-east-1";
    auto& store = fuzz_store();
    try {
        routes::s3tables::check_input(operation, input);
        routes::s3tables::execute(store, region, operation, input);
    } catch (const AwsError&) {
    }
    return 0;
}
