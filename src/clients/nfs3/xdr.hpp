// XDR (RFC 4506) reading and writing for the ONC RPC programs of the NFS server. A reader walks
// one received record and never reads or allocates past its end: every length is checked
// against the bytes left first, and a shortfall throws XdrError. Values; not shared between
// threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quoravin::clients::nfs3 {

// The record ends before what is being read, or a value is out of its range.
class XdrError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// `size` rounded up to the four-byte units XDR data take.
inline std::size_t xdr_padded(std::size_t size) { return (size + 3) & ~std::size_t{3}; }

class XdrReader {
  public:
    explicit XdrReader(std::string_view data) : data_(data) {}

    std::uint32_t u32();
    std::uint64_t u64();
    bool boolean();  // 0 or 1, else XdrError
    // `size` bytes and their padding to a multiple of four.
    std::string_view fixed(std::size_t size);
    // A length, then that many bytes and their padding; a length above `max` throws.
    std::string_view variable(std::size_t max = SIZE_MAX);
    std::size_t left() const { return data_.size() - at_; }

  private:
    std::string_view data_;
    std::size_t at_ = 0;
};

class XdrWriter {
  public:
    void u32(std::uint32_t value);
    void u64(std::uint64_t value);
    void boolean(bool value) { u32(value ? 1 : 0); }
    void fixed(std::string_view bytes);     // the bytes and their padding
    void variable(std::string_view bytes);  // length, bytes, padding
    std::string& bytes() { return out_; }
    std::string take() { return std::move(out_); }

  private:
    std::string out_;
};

}  // namespace quoravin::clients::nfs3
