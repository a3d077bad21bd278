/*
 * Answers DNS queries over UDP from the hosted zones and from the names of API domains and load
 * balancers. serve receives a datagram, reply checks its header and question and builds the
 * response, and answers collects the records, calling itself to follow a CNAME. Records gather in
 * an Answer apart from the reply, so an error or an oversized result can drop them whole. The
 * functions keep no state between queries; what they share is the zones, the targets and the
 * address set at construction.
 */
#include "routes/dns/dns_authority.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "models/error.hpp"
#include "services/route53/lookups.hpp"

namespace quoravin::routes::dns {
namespace {

using models::route53::DnsName;
using models::route53::RecordSet;

// A DNS header is the id, two flag bytes and four 16-bit counts; the question follows at once.
constexpr std::size_t header_size = 12;
constexpr std::uint16_t class_in = 1;
// recvfrom cuts a longer datagram to this size and drops the rest.
constexpr std::size_t receive_buffer = 4096;

// Reads big-endian. The caller must make sure that at + 1 lies inside the bytes; the casts stop a
// negative char from spreading its sign into the high byte.
std::uint16_t read16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                      static_cast<unsigned char>(bytes[at + 1]));
}

void put16(std::string& buffer, std::uint16_t value) {
    buffer.push_back(static_cast<char>(value >> 8));
    buffer.push_back(static_cast<char>(value & 0xFF));
}

void put32(std::string& buffer, std::uint32_t value) {
    put16(buffer, static_cast<std::uint16_t>(value >> 16));
    put16(buffer, static_cast<std::uint16_t>(value & 0xFFFF));
}

// Overwrites in place, so the buffer must already hold both bytes.
void set16(std::string& buffer, std::size_t at, std::uint16_t value) {
    buffer[at] = static_cast<char>(value >> 8);
    buffer[at + 1] = static_cast<char>(value & 0xFF);
}

// A dot inside a label is refused, so the labels joined with dots below split back into the same
// labels.
bool label_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

struct Question {
    DnsName name;
    std::size_t end = 0;  // offset just past QCLASS
    std::uint16_t type = 0;
    std::uint16_t qclass = 0;
};

// The question at offset 12, or none when it is not one this server reads.
std::optional<Question> read_question(std::string_view datagram) {
    std::size_t at = header_size;
    std::string joined;
    for (;;) {
        if (at >= datagram.size()) return std::nullopt;
        const auto length = static_cast<unsigned char>(datagram[at]);
        ++at;
        if (length == 0) break;
        // A length above 63 also covers compression pointers, whose first byte is 0xC0 or more.
        // The subtraction cannot wrap because at is at most the size here.
        if (length > 63 || datagram.size() - at < length) return std::nullopt;
        const auto label = datagram.substr(at, length);
        if (!std::all_of(label.begin(), label.end(), label_byte)) return std::nullopt;
        if (!joined.empty()) joined.push_back('.');
        joined.append(label);
        at += length;
    }
    // The root name leaves joined empty and is refused. The type and class need four more bytes,
    // which lets the two read16 calls below stay in bounds.
    if (joined.empty() || datagram.size() - at < 4) return std::nullopt;
    Question question;
    try {
        question.name = DnsName::parse(joined);
    } catch (const AwsError&) {
        return std::nullopt;
    }
    question.type = read16(datagram, at);
    question.qclass = read16(datagram, at + 2);
    question.end = at + 4;
    return question;
}

std::uint32_t ttl_of(const RecordSet& set) {
    if (!set.ttl) return default_ttl;
    // A negative ttl becomes 0 and one too large for 32 bits becomes 4294967295, where a bare cast
    // would wrap.
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(*set.ttl, 0, std::numeric_limits<std::uint32_t>::max()));
}

// Appends one record of class IN and counts it; nothing once the answers pass the largest reply
// (the reply is cut to its question then anyway). False when the owner name does not encode.
bool record(std::string& buffer, std::uint16_t& count, std::string_view owner, std::uint16_t type,
            std::uint32_t ttl, std::string_view rdata) {
    if (buffer.size() > largest_reply) return true;
    // A failure may leave part of a name in the buffer. The callers then return ServFail, and
    // reply discards the records for every code but NoError.
    if (!encode_name(buffer, owner)) return false;
    put16(buffer, type);
    put16(buffer, class_in);
    put32(buffer, ttl);
    put16(buffer, static_cast<std::uint16_t>(rdata.size()));
    buffer.append(rdata);
    ++count;
    return true;
}

template <std::size_t N>
std::string_view bytes_of(const std::array<unsigned char, N>& raw) {
    return {reinterpret_cast<const char*>(raw.data()), N};
}

}  // namespace

// Appends the wire form: length-prefixed labels closed by a zero byte. "a.example." gives 1 "a" 7
// "example" 0. An empty name, an empty label or one over 63 bytes gives false, with the labels
// before it already appended.
bool encode_name(std::string& buffer, std::string_view name) {
    while (!name.empty() && name.back() == '.') name.remove_suffix(1);
    for (;;) {
        const auto dot = name.find('.');
        const auto label = name.substr(0, dot);
        if (label.empty() || label.size() > 63) return false;
        buffer.push_back(static_cast<char>(label.size()));
        buffer.append(label);
        if (dot == std::string_view::npos) break;
        name.remove_prefix(dot + 1);
    }
    buffer.push_back('\0');
    return true;
}

DnsAuthority::DnsAuthority(std::shared_ptr<const services::route53::zones::HostedZones> zones,
                           std::shared_ptr<const services::invocation::DnsTargets> targets,
                           std::string_view address)
    : zones_(std::move(zones)), targets_(std::move(targets)) {
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string text(address);
    ::inet_pton(AF_INET, text.c_str(), address_.data());
}

bool DnsAuthority::target(const DnsName& name) const {
    if (!targets_) return false;
    return targets_->api_domain(name.text()) || targets_->load_balancer(name.text());
}

// Adds the records for one name and type to the answer. NxDomain means the name is unknown;
// NoError with nothing added means it exists without records of that type.
Rcode DnsAuthority::answers(const DnsName& name, std::uint16_t type, Answer& answer) const {
    // chain holds the names visited for this query. A CNAME loop meets a name already in it and
    // the length cap stops long chains, so the recursion ends.
    if (std::find(answer.chain.begin(), answer.chain.end(), name.text()) != answer.chain.end() ||
        answer.chain.size() >= longest_chain) {
        return Rcode::ServFail;
    }
    answer.chain.push_back(name.text());
    // Before the stored zones are loaded no name is known not to exist: the resolver is told
    // to try again (at once, without holding the listener for the load).
    if (zones_ && !zones_->loaded()) return Rcode::ServFail;
    std::optional<std::vector<RecordSet>> found;
    try {
        if (zones_) found = zones_->lookups().public_records(name);
    } catch (const AwsError&) {
        return Rcode::ServFail;
    }
    // No zone result: the name may still be an API domain or load balancer, which resolves to this
    // server's configured address. Types other than A get an empty NoError, because the name does
    // exist.
    if (!found) {
        if (!target(name)) return Rcode::NxDomain;
        if (type == type_a && !record(answer.records, answer.count, name.text(), type_a,
                                      default_ttl, bytes_of(address_))) {
            return Rcode::ServFail;
        }
        return Rcode::NoError;
    }
    const auto sets = zones_->lookups().select_records(std::move(*found));
    if (sets.empty()) return Rcode::NxDomain;
    // Two CNAME sets for one name leave no single target to follow.
    if (std::count_if(sets.begin(), sets.end(),
                      [](const RecordSet& set) { return set.kind.text() == "CNAME"; }) > 1) {
        return Rcode::ServFail;
    }
    for (const auto& set : sets) {
        const auto& kind = set.kind.text();
        const auto ttl = ttl_of(set);
        bool written = true;
        if (kind == "A" && type == type_a) {
            if (set.alias) {
                // An alias has no values of its own to write; one that points at a known load
                // balancer is answered with the configured address.
                if (set.alias->hosted_zone_id == "ZLOCALALB" && targets_ &&
                    targets_->load_balancer(set.alias->dns_name.text())) {
                    written = record(answer.records, answer.count, name.text(), type_a, ttl,
                                     bytes_of(address_));
                }
            } else {
                for (const auto& value : set.values) {
                    std::array<unsigned char, 4> raw{};
                    // Stored text that is not an IPv4 address is skipped, and the remaining values
                    // are still written.
                    if (::inet_pton(AF_INET, value.c_str(), raw.data()) != 1) continue;
                    written = written && record(answer.records, answer.count, name.text(), type_a,
                                                ttl, bytes_of(raw));
                }
            }
        } else if (kind == "AAAA" && type == type_aaaa && !set.alias) {
            for (const auto& value : set.values) {
                std::array<unsigned char, 16> raw{};
                if (::inet_pton(AF_INET6, value.c_str(), raw.data()) != 1) continue;
                written = written && record(answer.records, answer.count, name.text(), type_aaaa,
                                            ttl, bytes_of(raw));
            }
        } else if (kind == "CNAME" && (type == type_a || type == type_cname || type == type_aaaa)) {
            // A CNAME has exactly one target; front() below relies on this check.
            if (set.values.size() != 1) return Rcode::ServFail;
            DnsName next;
            try {
                next = DnsName::parse(set.values.front());
            } catch (const AwsError&) {
                return Rcode::ServFail;
            }
            std::string rdata;
            if (!encode_name(rdata, next.text()) ||
                !record(answer.records, answer.count, name.text(), type_cname, ttl, rdata)) {
                return Rcode::ServFail;
            }
            // For A and AAAA the target's records follow the CNAME in the same buffer, and the
            // target's code becomes the code of the whole answer. A question for the CNAME itself
            // stops at this record.
            if (type != type_cname) return answers(next, type, answer);
        }
        if (!written) return Rcode::ServFail;
    }
    return Rcode::NoError;
}

// Builds the response to one datagram, or nothing when it is too short for a header or is itself a
// response.
std::optional<std::string> DnsAuthority::reply(std::string_view query) const {
    if (query.size() < header_size) return std::nullopt;
    const auto flags = static_cast<unsigned char>(query[2]);
    // The top bit marks a response. Answering one could set two servers replying to each other
    // without end.
    if (flags & 0x80) return std::nullopt;
    // The opcode is bits 3 to 6 of this byte. A standard query with recursion desired has 0x01
    // here: opcode 0, and a reply byte of 0x85.
    const unsigned opcode = (flags >> 3) & 0x0F;
    std::string out(query.substr(0, 2));
    // QR 1, the opcode, AA 1, TC 0, the request's RD; RA 0, Z 0, the code.
    out.push_back(static_cast<char>(0x80 | (opcode << 3) | 0x04 | (flags & 0x01)));
    out.push_back('\0');
    // The four counts start at zero, so a reply finished early is already a complete header.
    out.append(8, '\0');
    // The code is ORed into the low bits of byte 3, which is still zero because each path calls
    // finish once.
    const auto finish = [&out](Rcode code) {
        out[3] = static_cast<char>(static_cast<unsigned char>(out[3]) |
                                   static_cast<unsigned char>(code));
        return out;
    };
    if (opcode != 0) return finish(Rcode::NotImp);
    const auto question = read_question(query);
    // Short-circuiting matters less than the second test: the header must announce exactly one
    // question. A refusal here carries the header alone, as no question could be echoed.
    if (!question || read16(query, 4) != 1) return finish(Rcode::FormErr);
    set16(out, 4, 1);
    // The question is copied byte for byte, keeping the letter case the client sent. It holds no
    // compression pointers, since read_question refuses them.
    out.append(query.substr(header_size, question->end - header_size));
    if (question->qclass != class_in) return finish(Rcode::NotImp);
    Answer answer;
    const auto code = answers(question->name, question->type, answer);
    if (code != Rcode::NoError) return finish(code);
    // record stops adding once the records alone exceed the limit, so a partial count always ends
    // in this branch. The 0x02 bit marks the reply as truncated; it goes out with the question and
    // no answers.
    if (out.size() + answer.records.size() > largest_reply) {
        out[2] = static_cast<char>(static_cast<unsigned char>(out[2]) | 0x02);
        return finish(code);
    }
    set16(out, 6, answer.count);
    out.append(answer.records);
    return finish(code);
}

// Runs until the wait on stop reports false and then returns nothing; an unusable socket ends it
// with the system's error text.
std::optional<std::string> DnsAuthority::serve(const clients::net::UdpSocket& socket,
                                               const clients::net::Wakeup& stop) const {
    std::array<char, receive_buffer> buffer{};
    // A peer that went away reports ECONNREFUSED on a later receive: that ends nothing.
    while (stop.wait_readable(socket.fd())) {
        // Reset for each datagram, because recvfrom reads the length as the capacity and
        // overwrites it with the sender's.
        sockaddr_storage sender{};
        socklen_t sender_length = sizeof sender;
        auto n = ::recvfrom(socket.fd(), buffer.data(), buffer.size(), 0,
                            reinterpret_cast<sockaddr*>(&sender), &sender_length);
        if (n < 0) {
            if (clients::net::socket_unusable(errno)) return std::strerror(errno);
            continue;
        }
        auto answer = reply(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        if (!answer) continue;
        for (;;) {
            auto sent = ::sendto(socket.fd(), answer->data(), answer->size(), MSG_NOSIGNAL,
                                 reinterpret_cast<const sockaddr*>(&sender), sender_length);
            if (sent >= 0) break;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A full send buffer is waited on for at most a second before the same reply is
                // tried again.
                pollfd writable{socket.fd(), POLLOUT, 0};
                ::poll(&writable, 1, 1000);
                continue;
            }
            // Other errors concern this one reply: it is dropped and the loop goes on to the next
            // datagram.
            if (clients::net::socket_unusable(errno)) return std::strerror(errno);
            break;
        }
    }
    return std::nullopt;
}

}  // namespace quoravin::routes::dns
