/*
 * Reads PEM text through an OpenSSL memory BIO and writes sections back as text. Both readers rely
 * on read_one, which tells a section, the end and malformed input apart: sections loops to the end
 * and gives up everything on one malformed section, while first_section stops after one and
 * returns the unread rest.
 */
#include "models/pem.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>
#include <memory>

#include "models/base64.hpp"

namespace quoravin::models::pem {

namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

enum class Read { Section, End, Malformed };

// One section from `bio`; End when no further begin line exists.
Read read_one(BIO* bio, Section& out) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    // The outcome is judged from the error queue, so errors left by earlier calls must not remain
    // in it.
    ERR_clear_error();
    if (PEM_read_bio(bio, &name, &header, &data, &length) != 1) {
        const auto error = ERR_peek_last_error();
        ERR_clear_error();
        // Text with no begin line at all also ends here, so sections returns an empty list for it,
        // not nullopt.
        const bool end =
            ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
        return end ? Read::End : Read::Malformed;
    }
    out.label = name;
    out.der.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    // OpenSSL allocated these three buffers; they are freed only after label and data have been
    // copied out.
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    return Read::Section;
}

Bio memory(std::string_view text) {
    // The BIO takes its length as an int, and it reads the caller's bytes in place, so the text
    // must outlive it.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
    return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

}  // namespace

std::optional<std::vector<Section>> sections(std::string_view text) {
    auto bio = memory(text);
    if (!bio) return std::nullopt;
    std::vector<Section> out;
    for (;;) {
        Section section;
        switch (read_one(bio.get(), section)) {
            case Read::Section:
                out.push_back(std::move(section));
                break;
            case Read::End:
                return out;
            case Read::Malformed:
                return std::nullopt;
        }
    }
}

std::optional<First> first_section(std::string_view text) {
    auto bio = memory(text);
    if (!bio) return std::nullopt;
    Section section;
    if (read_one(bio.get(), section) != Read::Section) return std::nullopt;
    char* left = nullptr;
    // This counts the unread bytes: with 30 left of 100, the rest starts at offset 70. It is a
    // view into the caller's text, not a copy.
    const long remaining = BIO_get_mem_data(bio.get(), &left);
    const auto rest =
        remaining > 0 ? text.substr(text.size() - static_cast<std::size_t>(remaining))
                      : std::string_view{};
    return First{std::move(section), rest};
}

std::string encode(std::string_view label, std::string_view der) {
    const auto text = base64::encode(der);
    std::string out = "-----BEGIN " + std::string(label) + "-----\n";
    for (std::size_t at = 0; at < text.size(); at += 64) {
        // The append stops at the end of the text, so 100 characters give lines of 64 and 36.
        out.append(text, at, 64);
        out.push_back('\n');
    }
    out += "-----END " + std::string(label) + "-----\n";
    return out;
}

}  // namespace quoravin::models::pem
