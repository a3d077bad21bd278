/*
 * Builds DNS query datagrams byte by byte, passes them to the server and turns the replied bytes
 * back into short text lines, so a test compares whole answers as strings. Fixture tests load
 * zones into a temporary directory, set the stub targets and verdicts, then call ask(), which runs
 * dns_query(), reply() and decode() in that order. decode() also checks what must hold for each
 * reply it reads: the echoed id, empty authority and additional sections, and no bytes left over.
 * Header refusals are checked on the raw bytes, and the last test drives serve() over a loopback
 * socket from a second thread.
 */
#include "routes/dns/dns_authority.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "test_support/record_sets.hpp"
#include "test_support/stored_zones.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::routes::dns {
namespace {

using models::route53::AliasTarget;
using models::route53::DnsName;
using models::route53::RecordSet;
using services::route53::zones::HostedZones;
using test_support::record_set;

// --- Queries and the reading of replies.

std::string dns_query(std::string_view name, std::uint16_t type, std::uint16_t qclass = 1,
                      std::uint8_t flags = 0x01, std::uint16_t questions = 1) {
    // The id is the fixed 0x1234 that decode() expects back. The third byte carries the opcode and
    // RD; its default 0x01 is a standard query with recursion desired.
    std::string out = {'\x12',
                       '\x34',
                       static_cast<char>(flags),
                       '\0',
                       static_cast<char>(questions >> 8),
                       static_cast<char>(questions & 0xFF)};
    // The answer, authority and additional counts, two bytes each, are all zero in a query.
    out.append(6, '\0');
    std::string_view rest = name;
    while (!rest.empty()) {
        const auto dot = rest.find('.');
        const auto label = rest.substr(0, dot);
        out.push_back(static_cast<char>(label.size()));
        out.append(label);
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    out.push_back('\0');
    out += {static_cast<char>(type >> 8), static_cast<char>(type & 0xFF),
            static_cast<char>(qclass >> 8), static_cast<char>(qclass & 0xFF)};
    return out;
}

// Reads a big-endian 16-bit field. The bytes go through unsigned char because a plain char of 0x80
// or more may be negative, and its sign bits would spoil the other half.
unsigned word_at(std::string_view bytes, std::size_t at) {
    return (static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]);
}

// The name at `at` in label form (no compression is ever written), advancing `at`.
std::string name_at(std::string_view bytes, std::size_t& at) {
    std::string name;
    // at() throws when the reply ends before the name's zero byte, so a cut name fails the test
    // instead of being read past its end. The zero byte itself is consumed, leaving the cursor on
    // the field that follows.
    while (const auto length = static_cast<unsigned char>(bytes.at(at++))) {
        name += std::string(bytes.substr(at, length)) + ".";
        at += length;
    }
    return name;
}

// A reply in comparable form. The defaults describe an empty NoError reply, which is also what
// ask() returns after it has recorded a failure.
struct Decoded {
    unsigned rcode = 0;
    bool tc = false;
    unsigned questions = 0;
    std::string question;  // as echoed, in label form
    // "owner TYPE ttl data", one per record.
    std::vector<std::string> answers;
};

// Walks the reply once with a single cursor: the header by fixed offsets, then the question if one
// is counted, then each answer record.
Decoded decode(std::string_view reply) {
    Decoded out;
    EXPECT_GE(reply.size(), 12u);
    EXPECT_EQ(word_at(reply, 0), 0x1234u);
    out.rcode = static_cast<unsigned char>(reply[3]) & 0x0F;
    out.tc = (static_cast<unsigned char>(reply[2]) & 0x02) != 0;
    out.questions = word_at(reply, 4);
    EXPECT_EQ(word_at(reply, 8), 0u);
    EXPECT_EQ(word_at(reply, 10), 0u);
    std::size_t at = 12;
    // A refusal may be a bare header with no question, in which case the cursor stays at 12.
    if (out.questions == 1) {
        const auto start = at;
        name_at(reply, at);
        // The type and class, two bytes each, belong to the echoed question, so they are stepped
        // over before it is copied.
        at += 4;
        out.question = std::string(reply.substr(start, at - start));
    }
    for (unsigned n = 0; n < word_at(reply, 6); ++n) {
        auto owner = name_at(reply, at);
        const auto type = word_at(reply, at);
        EXPECT_EQ(word_at(reply, at + 2), 1u);
        // The TTL is 32 bits wide: the word at offset 4 is its upper half and the one at offset 6
        // its lower half.
        const auto ttl =
            (static_cast<std::uint32_t>(word_at(reply, at + 4)) << 16) | word_at(reply, at + 6);
        const auto length = word_at(reply, at + 8);
        // The fixed part of a record is type 2, class 2, TTL 4 and data length 2, which makes 10
        // bytes before the data.
        at += 10;
        std::string data;
        char text[INET6_ADDRSTRLEN] = {};
        if (type == type_a) {
            data = ::inet_ntop(AF_INET, reply.data() + at, text, sizeof text);
        } else if (type == type_aaaa) {
            data = ::inet_ntop(AF_INET6, reply.data() + at, text, sizeof text);
        } else {
            // The name is read with a cursor of its own, while the main one moves by the declared
            // data length. A length that disagrees with the encoded name then shows up in the next
            // record or in the final size check.
            auto inner = at;
            data = name_at(reply, inner);
        }
        at += length;
        const char* kind = type == type_a ? "A" : type == type_aaaa ? "AAAA" : "CNAME";
        out.answers.push_back(fmt::format("{} {} {} {}", owner, kind, ttl, data));
    }
    // Ending exactly at the last byte proves that the counts and lengths in the reply account for
    // all of it.
    EXPECT_EQ(at, reply.size());
    return out;
}

// --- Zones as the server holds them after a restart, and the other services' names.

RecordSet alias_set(const std::string& name, const std::string& zone_id, const std::string& target,
                    bool evaluate = false) {
    // An alias carries neither values nor a TTL of its own, so its answers show the default of 60
    // where the plain records here show 300.
    auto record = record_set(name, "A", {}, std::nullopt);
    record.alias = AliasTarget{zone_id, DnsName::parse(target), evaluate};
    return record;
}

// The role doubles as the set identifier, which keeps the primary and the secondary of one name
// and type apart.
RecordSet failover(RecordSet record, const std::string& role) {
    record.set_identifier = role;
    record.failover = role;
    return record;
}

// Knows just the names a test puts in its sets, compared as exact text: a name meant to match is
// listed in lower case with its trailing dot, the form in which the server asks. Every lookup is
// also logged, so a test can check which services were asked and in what order.
class StubTargets final : public services::invocation::DnsTargets {
  public:
    bool api_domain(std::string_view name) const override {
        asked.push_back("api " + std::string(name));
        return apis.contains(std::string(name));
    }
    bool load_balancer(std::string_view name) const override {
        asked.push_back("lb " + std::string(name));
        return balancers.contains(std::string(name));
    }
    std::set<std::string> apis;
    std::set<std::string> balancers;
    // Mutable because the lookups that fill the log are const in the interface.
    mutable std::vector<std::string> asked;
};

// Gives the verdict a test has set for a name, or no verdict at all for other names, which is
// distinct from an unhealthy one.
class StubAliasHealth final : public services::invocation::AliasHealth {
  public:
    std::optional<bool> healthy(std::string_view name) const override {
        const auto found = verdicts.find(std::string(name));
        if (found == verdicts.end()) return std::nullopt;
        return found->second;
    }
    std::map<std::string, bool> verdicts;
};

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += (out.empty() ? "" : "; ") + line;
    return out;
}

// The directory is declared before the zones and so outlives them. Zones, targets and verdicts are
// held by shared pointers, so a test can change the stubs after load() and the next ask() sees the
// change.
class DnsReply : public ::testing::Test {
  protected:
    test_support::TempDirectory directory;
    std::shared_ptr<StubTargets> targets = std::make_shared<StubTargets>();
    std::shared_ptr<StubAliasHealth> health = std::make_shared<StubAliasHealth>();
    std::shared_ptr<HostedZones> zones;

    void TearDown() override {
        // A test that fails before its zones are made leaves the pointer null.
        if (zones) zones->stop();
    }

    void load(const std::vector<test_support::StoredZone>& stored) {
        zones = test_support::stored_zones(stored, directory.path(), health);
    }

    // A question and the reply it must get: its rcode and its answers joined by "; ".
    struct Asked {
        const char* name;
        std::uint16_t type;
        unsigned rcode;
        std::string answers;
    };
    // Each case carries its own trace of name and type, because the failing line is the same for
    // all of them.
    void expect_answers(const std::vector<Asked>& cases) const {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.type));
            const auto reply = ask(c.name, c.type);
            EXPECT_EQ(reply.rcode, c.rcode);
            EXPECT_EQ(joined(reply.answers), c.answers);
        }
    }

    Decoded ask(std::string_view name, std::uint16_t type) const {
        const auto reply = DnsAuthority(zones, targets, "127.0.0.1").reply(dns_query(name, type));
        if (!reply) {
            ADD_FAILURE() << "no reply for " << name;
            return {};
        }
        return decode(*reply);
    }
};

// With neither zones nor targets a well-formed question would get rcode 3, so a 1 or a 4 shows
// that the query was refused before any lookup.
TEST(DnsHeader, RefusesWhatIsNoStandardQuestion) {
    const DnsAuthority authority(nullptr, nullptr, "127.0.0.1");
    const auto good = dns_query("www.example.test", type_a);
    // The good query is 34 bytes long: header 12, name 18, type and class 4. The type thus starts
    // at 30, and the truncated case keeps 31 bytes, half of the type.
    const auto at_qtype = good.size() - 4;
    struct Case {
        const char* what;
        std::string query;
        std::optional<unsigned> rcode;  // none: no reply
        std::size_t size = 12;
    };
    // The status query has a broken question and still gets 4, so the opcode is judged before the
    // question is parsed. A foreign class also gets 4, but its question is readable and is echoed,
    // hence the full query size instead of the bare 12-byte header.
    const std::vector<Case> cases = {
        {"11 bytes", good.substr(0, 11), std::nullopt},
        {"a response", "\x12\x34\x81" + good.substr(3), std::nullopt},
        {"status opcode, malformed question", "\x12\x34\x10" + good.substr(3, 9) + "\xC0\x0C", 4},
        {"compression pointer", good.substr(0, 12) + "\xC0\x0C" + good.substr(at_qtype), 1},
        {"space in a label", dns_query("w w.example.test", type_a), 1},
        {"star in a label", dns_query("*.example.test", type_a), 1},
        {"the root", dns_query("", type_a), 1},
        {"label past the end", good.substr(0, 14), 1},
        {"truncated QTYPE", good.substr(0, at_qtype + 1), 1},
        {"QDCOUNT 0", dns_query("www.example.test", type_a, 1, 0x01, 0), 1},
        {"QDCOUNT 2", dns_query("www.example.test", type_a, 1, 0x01, 2), 1},
        {"class CH", dns_query("version.bind", 16, 3), 4, dns_query("version.bind", 16).size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply = authority.reply(c.query);
        ASSERT_EQ(reply.has_value(), c.rcode.has_value());
        if (!reply) continue;
        EXPECT_EQ(reply->size(), c.size);
        EXPECT_EQ(static_cast<unsigned char>((*reply)[3]) & 0x0F, *c.rcode);
        // QR and AA set, the opcode and RD echoed.
        const auto flags = static_cast<unsigned char>((*reply)[2]);
        // The mask 0xFD leaves TC out of the comparison, and 0x79 picks the opcode and RD from the
        // query. A query byte of 0x01 must come back as 0x85, and the status query's 0x10 as 0x94.
        EXPECT_EQ(flags & 0xFD, (0x80 | 0x04 | (static_cast<unsigned char>(c.query[2]) & 0x79)));
    }
}

TEST_F(DnsReply, AnswersTheZoneOfTheName) {
    load({{"example.test",
           {record_set("www.example.test", "A", {"127.0.0.2"}),
            record_set("alias.example.test", "CNAME", {"www.example.test"}),
            record_set("*.apps.example.test", "A", {"127.0.0.9"}),
            record_set("mail.example.test", "MX", {"10 mx.example.test."}),
            record_set("mail.example.test", "TXT", {"\"hello\""}),
            record_set("deep.empty.example.test", "A", {"127.0.0.4"}),
            record_set("six.example.test", "AAAA", {"::1", "not an address"}),
            record_set("mixed.example.test", "A", {"127.0.0.5", "999.1.1.1", "host"}, 60),
            record_set("bare.example.test", "A", {"127.0.0.6"}, std::nullopt),
            record_set("negative.example.test", "A", {"127.0.0.7"}, -5),
            record_set("huge.example.test", "A", {"127.0.0.8"}, 1LL << 40),
            record_set("away.example.test", "CNAME", {"nowhere.invalid"})}},
          {"private.test", {record_set("www.private.test", "A", {"127.0.0.2"})}, true}});
    // A name that exists without the asked type gets NoError and no records, while the wildcard's
    // children and the empty parent of deep.empty get 3. Unparsable values are dropped one by one,
    // leaving the good ones. A missing TTL becomes 60, -5 becomes 0 and 2^40 is capped at
    // 4294967295. A CNAME that leads to an unknown name gives 3 without the CNAME itself.
    const std::vector<Asked> cases = {
        {"alias.example.test", type_a, 0,
         "alias.example.test. CNAME 300 www.example.test.; www.example.test. A 300 127.0.0.2"},
        {"alias.example.test", type_cname, 0, "alias.example.test. CNAME 300 www.example.test."},
        {"alias.example.test", type_aaaa, 0, "alias.example.test. CNAME 300 www.example.test."},
        {"mail.example.test", 15, 0, ""},
        {"mail.example.test", 16, 0, ""},
        {"example.test", 2, 0, ""},
        {"x.apps.example.test", type_a, 3, ""},
        {"nope.example.test", type_a, 3, ""},
        {"empty.example.test", type_a, 3, ""},
        {"six.example.test", type_aaaa, 0, "six.example.test. AAAA 300 ::1"},
        {"six.example.test", type_a, 0, ""},
        {"mixed.example.test", type_a, 0, "mixed.example.test. A 60 127.0.0.5"},
        {"bare.example.test", type_a, 0, "bare.example.test. A 60 127.0.0.6"},
        {"negative.example.test", type_a, 0, "negative.example.test. A 0 127.0.0.7"},
        {"huge.example.test", type_a, 0, "huge.example.test. A 4294967295 127.0.0.8"},
        {"away.example.test", type_a, 3, ""},
        {"www.private.test", type_a, 3, ""},
    };
    expect_answers(cases);
}

TEST_F(DnsReply, AnswersServfailWhileTheStoredZonesLoadAndTheirRecordsAfter) {
    // The load waits on this promise, so the first queries meet zones that are still loading
    // however fast the machine is.
    std::promise<void> release;
    zones = test_support::loading_zones(
        {{"example.test", {record_set("www.example.test", "A", {"127.0.0.2"})}}}, directory.path(),
        release.get_future().share(), health);
    targets->balancers.insert("lb.example.test");
    // Neither a stored name, nor one no zone holds, nor a balancer's (a zone may hold it) is
    // known not to exist before the load: the resolver tries again.
    expect_answers({{"www.example.test", type_a, 2, ""},
                    {"nope.example.test", type_a, 2, ""},
                    {"lb.example.test", type_a, 2, ""}});
    // The balancers' and probes' reader waits for the load rather than answer "no zone".
    auto balancers = std::async(std::launch::async,
                                [&] { return zones->public_records_checked("www.example.test"); });
    // Given time to answer early (as it did before it waited), then let through.
    (void)balancers.wait_for(std::chrono::milliseconds(200));
    // From here the load can finish. The waiting reader returns only after it, so once get() is
    // back the queries below no longer race with the load.
    release.set_value();
    const auto found = balancers.get();
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().values, std::vector<std::string>{"127.0.0.2"});
    expect_answers({{"www.example.test", type_a, 0, "www.example.test. A 300 127.0.0.2"},
                    {"nope.example.test", type_a, 3, ""}});
}

TEST_F(DnsReply, EchoesTheQuestionAsAskedAndOwnsAnswersInLowerCase) {
    load({{"example.test", {record_set("www.example.test", "A", {"127.0.0.2"})}}});
    const auto query = dns_query("WwW.Example.TEST", type_a);
    const auto reply = decode(*DnsAuthority(zones, targets, "127.0.0.1").reply(query));
    // The query ends with its question, so everything after the 12-byte header must come back
    // unchanged, letter case included.
    EXPECT_EQ(reply.question, query.substr(12));
    EXPECT_EQ(joined(reply.answers), "www.example.test. A 300 127.0.0.2");
}

TEST_F(DnsReply, FollowsFifteenCnamesAndRefusesLongerChainsAndLoops) {
    std::vector<RecordSet> records;
    // Links c0 to c1 and so on up to c15 to c16, which holds the address. Starting at c1 visits 16
    // names, the most allowed, and gives 15 CNAMEs and one A record in 386 bytes. Starting at c0
    // visits 17 and is refused.
    for (int n = 0; n < 16; ++n) {
        records.push_back(
            record_set(fmt::format("c{}.z", n), "CNAME", {fmt::format("c{}.z", n + 1)}));
    }
    records.push_back(record_set("c16.z", "A", {"127.0.0.2"}));
    records.push_back(record_set("ping.z", "CNAME", {"pong.z"}));
    records.push_back(record_set("pong.z", "CNAME", {"ping.z"}));
    // One-letter zone: the 16 records of the longest chain fit in 512 bytes.
    load({{"z", records}});

    const auto fifteen = ask("c1.z", type_a);
    EXPECT_EQ(fifteen.rcode, 0u);
    ASSERT_EQ(fifteen.answers.size(), 16u);
    EXPECT_FALSE(fifteen.tc);
    EXPECT_EQ(fifteen.answers.back(), "c16.z. A 300 127.0.0.2");
    const auto sixteen = ask("c0.z", type_a);
    EXPECT_EQ(sixteen.rcode, 2u);
    // A chain that is too long sends none of the CNAMEs already followed.
    EXPECT_TRUE(sixteen.answers.empty());
    EXPECT_EQ(ask("ping.z", type_a).rcode, 2u);
    // A CNAME query stops at the first record.
    EXPECT_EQ(joined(ask("ping.z", type_cname).answers), "ping.z. CNAME 300 pong.z.");
}

TEST_F(DnsReply, TwoPublicZonesOfOneNameAnswerFromTheOlder) {
    // Stored without creation times, the zones are as old as each other: the first id answers.
    load({{"example.test", {record_set("www.example.test", "A", {"127.0.0.2"})}},
          {"example.test",
           {record_set("www.example.test", "A", {"127.0.0.3"}),
            record_set("new.example.test", "A", {"127.0.0.4"})}},
          {"other.test", {record_set("to.other.test", "CNAME", {"www.example.test"})}}});
    const auto www = ask("www.example.test", type_a);
    EXPECT_EQ(www.rcode, 0u);
    EXPECT_EQ(joined(www.answers), "www.example.test. A 300 127.0.0.2");
    // A CNAME arriving from another zone is resolved in the same zone as a direct question.
    EXPECT_EQ(joined(ask("to.other.test", type_a).answers),
              "to.other.test. CNAME 300 www.example.test.; www.example.test. A 300 127.0.0.2");
    // The two zones are not merged: a name held only by the one that does not answer is NXDOMAIN.
    EXPECT_EQ(ask("new.example.test", type_a).rcode, 3u);
}

TEST_F(DnsReply, AnswersBalancerAndApiNamesWithTheConfiguredAddress) {
    load({{"example.test",
           {record_set("inside.example.test", "A", {"127.0.0.2"}),
            alias_set("front.example.test", "ZLOCALALB", "lb-1.elb.test"),
            alias_set("gone.example.test", "ZLOCALALB", "lb-none.elb.test"),
            alias_set("elsewhere.example.test", "Z2FDTNDATAQYW2", "lb-1.elb.test"),
            record_set("api.example.test", "CNAME", {"d-1.execute-api.test"})}}});
    // lb-2 lies inside the hosted zone although the zone has no record for it, which sets up the
    // case where the zone wins over a known balancer.
    targets->balancers = {"lb-1.elb.test.", "lb-2.example.test."};
    targets->apis = {"d-1.execute-api.test."};
    // An alias gets an address only when its zone id is the balancers' own and its target is a
    // known balancer. Otherwise the name still exists, so the reply is NoError with no records.
    // The api name shows a chain that starts in a zone and ends at a name outside it.
    const std::vector<Asked> cases = {
        {"lb-1.elb.test", type_a, 0, "lb-1.elb.test. A 60 127.0.0.1"},
        {"LB-1.elb.test", type_a, 0, "lb-1.elb.test. A 60 127.0.0.1"},
        {"lb-1.elb.test", type_aaaa, 0, ""},
        {"d-1.execute-api.test", type_a, 0, "d-1.execute-api.test. A 60 127.0.0.1"},
        {"lb-3.elb.test", type_a, 3, ""},
        // Inside a public zone only the zone answers.
        {"lb-2.example.test", type_a, 3, ""},
        {"front.example.test", type_a, 0, "front.example.test. A 60 127.0.0.1"},
        {"gone.example.test", type_a, 0, ""},
        {"elsewhere.example.test", type_a, 0, ""},
        {"api.example.test", type_a, 0,
         "api.example.test. CNAME 300 d-1.execute-api.test.; d-1.execute-api.test. A 60 "
         "127.0.0.1"},
    };
    expect_answers(cases);
    // Drops the lookups logged by the cases above, so that the log holds those of one query.
    targets->asked.clear();
    ask("d-1.execute-api.test", type_a);
    // API names are asked first, and a match there ends the search before the balancers.
    EXPECT_EQ(joined(targets->asked), "api d-1.execute-api.test.");
    targets->asked.clear();
    ask("lb-1.elb.test", type_a);
    EXPECT_EQ(joined(targets->asked), "api lb-1.elb.test.; lb lb-1.elb.test.");
}

TEST_F(DnsReply, FailoverAnswersThePrimaryWhileItsTargetIsHealthy) {
    load({{"example.test",
           {failover(record_set("plain.example.test", "A", {"127.0.0.2"}), "PRIMARY"),
            failover(record_set("plain.example.test", "A", {"127.0.0.3"}), "SECONDARY"),
            failover(alias_set("lb.example.test", "ZLOCALALB", "lb-1.elb.test", true), "PRIMARY"),
            failover(record_set("lb.example.test", "A", {"127.0.0.3"}), "SECONDARY")}}});
    targets->balancers = {"lb-1.elb.test."};
    // No verdict is set yet, and a plain primary answers without one.
    EXPECT_EQ(joined(ask("plain.example.test", type_a).answers),
              "plain.example.test. A 300 127.0.0.2");
    health->verdicts["lb-1.elb.test."] = true;
    EXPECT_EQ(joined(ask("lb.example.test", type_a).answers), "lb.example.test. A 60 127.0.0.1");
    // Only the verdict changes and the zones are not reloaded, so the switch to the secondary must
    // come from health looked up after the load.
    health->verdicts["lb-1.elb.test."] = false;
    EXPECT_EQ(joined(ask("lb.example.test", type_a).answers), "lb.example.test. A 300 127.0.0.3");
}

TEST_F(DnsReply, AnswersBeyondFiveHundredTwelveBytesAreCutToTheQuestion) {
    std::vector<std::string> many;
    for (int n = 1; n <= 40; ++n) many.push_back(fmt::format("127.0.1.{}", n));
    // Header 12, question 20 and 30 bytes an A record: 16 records fill 512 bytes exactly.
    load({{"example.test",
           {record_set("m.example.test", "A", many),
            record_set("s.example.test", "A", {many.begin(), many.begin() + 16}),
            record_set("t.example.test", "A", {many.begin(), many.begin() + 17})}}});
    struct Case {
        const char* name;
        bool tc;
        std::size_t answers;
    };
    // One record more than fits brings 12 + 20 + 17 * 30 = 542 bytes, and then no record is sent
    // at all, not the 16 that would fit. The rcode stays 0, and TC alone tells the client that the
    // answer was cut.
    for (const auto& c : std::vector<Case>{{"m.example.test", true, 0},
                                           {"s.example.test", false, 16},
                                           {"t.example.test", true, 0}}) {
        SCOPED_TRACE(c.name);
        const auto reply = ask(c.name, type_a);
        EXPECT_EQ(reply.rcode, 0u);
        EXPECT_EQ(reply.tc, c.tc);
        EXPECT_EQ(reply.answers.size(), c.answers);
    }
}

TEST(DnsNames, EncodeInLabelFormAndRefuseEmptyOrLongLabels) {
    std::string out;
    EXPECT_TRUE(encode_name(out, "www.example.test."));
    // The explicit length of 18 keeps the final zero byte in the comparison. The trailing dot of
    // the input adds no empty label.
    EXPECT_EQ(out, std::string("\3www\7example\4test\0", 18));
    for (const std::string& bad :
         std::vector<std::string>{"a..b", "", std::string(64, 'x') + ".test"}) {
        std::string ignored;
        EXPECT_FALSE(encode_name(ignored, bad)) << bad;
    }
}

TEST(DnsAuthority, AnswersQueriesInTurnAndCutsLongOnes) {
    // Port 0 lets the system pick a free port, which is read back below from the socket's local
    // address.
    auto socket = clients::net::UdpSocket::bind("127.0.0.1:0");
    const DnsAuthority authority(nullptr, nullptr, "127.0.0.1");
    clients::net::Wakeup stop;
    // Starts as a text so that the empty outcome at the end can only come from serve() returning
    // after the stop signal. The serving thread writes it, so it may be read only after the join.
    std::optional<std::string> outcome = "still running";
    std::thread serving([&] { outcome = authority.serve(socket, stop); });

    int client = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // A lost answer ends recv() with an error after five seconds instead of blocking the test for
    // good.
    timeval timeout{5, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto local = socket.local_address();
    address.sin_port =
        htons(static_cast<std::uint16_t>(std::stoi(local.substr(local.rfind(':') + 1))));
    // A connected UDP socket needs no address on each send and receives only from the server.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    auto send_query = [&](const std::string& query) {
        ::send(client, query.data(), query.size(), 0);
    };
    auto answer = [&] {
        char buffer[8192];
        auto n = ::recv(client, buffer, sizeof buffer, 0);
        return n < 0 ? std::string("(none)") : std::string(buffer, static_cast<std::size_t>(n));
    };

    // Too short for a header: nothing comes back, and the next query is answered.
    send_query("short");
    // The first datagram to arrive must be the answer to this query, with the rcode 3 that a valid
    // question gets when there are no zones.
    send_query(dns_query("www.example.test", type_a));
    EXPECT_EQ(decode(answer()).rcode, 3u);
    // Only the first 4096 bytes are read: the question stands inside them and is answered.
    send_query(dns_query("www.example.test", type_a) + std::string(5000, 'x'));
    // The datagram was 34 + 5000 = 5034 bytes long, and the bytes after the question do not make
    // it malformed.
    EXPECT_EQ(decode(answer()).rcode, 3u);

    // The signal has to come before the join, since serve() otherwise keeps waiting for queries.
    stop.signal();
    serving.join();
    EXPECT_EQ(outcome, std::nullopt);
    ::close(client);
}

}  // namespace
}  // namespace quoravin::routes::dns
