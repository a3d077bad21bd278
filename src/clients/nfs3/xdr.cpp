/*
 * Turns big-endian four-byte units into values and back. Each read checks the bytes left before it
 * moves at_, so at_ stays within the record and left() cannot wrap. The wider reads and writes are
 * built on u32() and fixed(), which keep both sides on four-byte boundaries.
 */
#include "clients/nfs3/xdr.hpp"

namespace quoravin::clients::nfs3 {

std::uint32_t XdrReader::u32() {
    if (left() < 4) throw XdrError("record ends inside a number");
    // Unsigned bytes, so that values from 0x80 up are not sign-extended into the higher bits.
    const auto* p = reinterpret_cast<const unsigned char*>(data_.data() + at_);
    at_ += 4;
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

std::uint64_t XdrReader::u64() {
    // A statement of its own: within one expression the order of two u32() calls would be
    // unspecified.
    const std::uint64_t high = u32();
    return (high << 32) | u32();
}

bool XdrReader::boolean() {
    const std::uint32_t value = u32();
    if (value > 1) throw XdrError("boolean out of range");
    return value == 1;
}

std::string_view XdrReader::fixed(std::size_t size) {
    // Checked before the padding is added, so that no size near SIZE_MAX wraps.
    if (size > left() || xdr_padded(size) > left())
        throw XdrError("record ends inside opaque data");
    std::string_view bytes = data_.substr(at_, size);
    // For size 5 the reader moves 8 and the view holds 5; the padding's values are not looked at.
    at_ += xdr_padded(size);
    return bytes;
}

std::string_view XdrReader::variable(std::size_t max) {
    const std::uint32_t size = u32();
    if (size > max) throw XdrError("opaque data longer than allowed");
    return fixed(size);
}

void XdrWriter::u32(std::uint32_t value) {
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    out_.append(bytes, 4);
}

void XdrWriter::u64(std::uint64_t value) {
    u32(static_cast<std::uint32_t>(value >> 32));
    u32(static_cast<std::uint32_t>(value));
}

void XdrWriter::fixed(std::string_view bytes) {
    out_.append(bytes);
    out_.append(xdr_padded(bytes.size()) - bytes.size(), '\0');
}

void XdrWriter::variable(std::string_view bytes) {
    // The length leaves out the padding: "hello" goes as 5, its five bytes and three zeros.
    u32(static_cast<std::uint32_t>(bytes.size()));
    fixed(bytes);
}

}  // namespace quoravin::clients::nfs3
