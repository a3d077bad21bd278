// Feeds arbitrary bytes to the EC2 value readers: CIDR blocks, describe page tokens and the
// instance record machines carry. A block that parses is a network block that reads back from
// its display form; a token either gives an offset or the paging refusal; a record that parses
// writes a text that parses to the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "models/ec2/catalog.hpp"
#include "models/ec2/cidr.hpp"
#include "models/ec2/record.hpp"
#include "models/error.hpp"

namespace ec2 = quoravin::models::ec2;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (const auto block = ec2::cidr::Cidr::parse(input)) {
        if (block->prefix > 32) __builtin_trap();
        const std::uint32_t mask =
            block->prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - block->prefix);
        if ((block->address & ~mask) != 0) __builtin_trap();
        if (ec2::cidr::Cidr::parse(block->to_string()) != block) __builtin_trap();
    }
    try {
        const ec2::catalog::PageRequest request{std::nullopt, std::string(input)};
        const auto offset = request.offset();
        const ec2::catalog::PageRequest again{std::nullopt,
                                              ec2::catalog::PageRequest::token(offset)};
        if (again.offset() != offset) __builtin_trap();
    } catch (const quoravin::AwsError& error) {
        if (error.code != "InvalidPaginationToken") __builtin_trap();
    }
    try {
        const auto record = ec2::record::InstanceRecord::parse(input);
        if (ec2::record::InstanceRecord::parse(record.serialized()) != record) __builtin_trap();
    } catch (const ec2::record::RecordError&) {
    }
    // The tags a machine keeps after its launch read back as they were written.
    try {
        const auto tags = ec2::record::parse_tags(input);
        if (ec2::record::parse_tags(ec2::record::serialized_tags(tags)) != tags) __builtin_trap();
    } catch (const ec2::record::RecordError&) {
    }
    return 0;
}
