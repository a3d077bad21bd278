// Feeds arbitrary bytes to the ARN reader: a parsed ARN must give back its input when built
// again, its fields must be the ones arn_field reads, and its resource halves must cover it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "models/aws/arn.hpp"

using namespace quoravin::models::aws;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (const auto field : {ArnField::prefix, ArnField::partition, ArnField::service,
                             ArnField::region, ArnField::account, ArnField::resource}) {
        const auto read = arn_field(input, field);
        if (read && input.find(*read) == std::string_view::npos) std::abort();
    }
    const auto arn = Arn::parse(input);
    if (!arn) return 0;
    if (arn->text() != input) std::abort();
    if (arn_field(input, ArnField::region) != arn->region) std::abort();
    if (arn_field(input, ArnField::resource) != arn->resource) std::abort();
    const auto type = arn->resource_type();
    const auto id = arn->resource_id();
    if (id ? type.size() + 1 + id->size() != arn->resource.size() : type != arn->resource) {
        std::abort();
    }
    return 0;
}
