// Random change sequences, some failing midway, applied both to the ledger and to a plain model
// that copies the whole state for every change and compares it record by record afterwards:
// the states, the events and the answers of random describes must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <tuple>

#include "models/error.hpp"
#include "services/ec2/describe.hpp"
#include "test_support/ec2_components.hpp"
#include "services/ec2/filters.hpp"
#include "services/ec2/ledger/indexes.hpp"
#include "services/ec2/names.hpp"
#include "services/ec2/tags.hpp"
#include "test_support/ec2_records.hpp"

namespace quoravin::services::ec2 {
namespace {

using nlohmann::json;

// The whole state, one ordered map per record type.
struct Plain {
    // Maps are looked up by type with std::get, which compiles only while each map type occurs
    // once in the tuple.
    std::tuple<
        std::map<std::string, ledger::Vpc>, std::map<std::string, ledger::Subnet>,
        std::map<std::string, ledger::SecurityGroup>, std::map<std::string, ledger::NetworkAcl>,
        std::map<std::string, ledger::InternetGateway>, std::map<std::string, ledger::RouteTable>,
        std::map<std::string, ledger::Instance>, std::map<std::string, ledger::KeyPair>>
        maps;
};

// Picks the map from the record type alone, so code running inside visit_kind needs no switch of
// its own.
template <class T>
std::map<std::string, T>& plain_map(Plain& p) {
    return std::get<std::map<std::string, T>>(p.maps);
}

// Values that almost match one another: a shared prefix, a different case and an empty string, so
// that exact, wildcard and empty filter values have something to tell apart.
const std::vector<std::string> names{"web", "web-1", "db", "", "Web"};
const std::vector<std::string> colors{"red", "reddish", "blue", "green"};

// The list must not be empty: size() - 1 would wrap around to the largest std::size_t and the
// index would run out of range.
std::string pick(std::mt19937& random, const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
}

// Gives 0 to 3 tags, and a key may occur more than once, even with the same value, such as env=dev
// twice. Only the position in the list then tells the rows of a tag listing apart.
std::vector<Tag> random_tags(std::mt19937& random) {
    std::vector<Tag> tags;
    const int count = std::uniform_int_distribution(0, 3)(random);
    for (int n = 0; n < count; ++n) {
        switch (std::uniform_int_distribution(0, 2)(random)) {
            case 0:
                tags.push_back({"Name", pick(random, names)});
                break;
            case 1:
                tags.push_back({"color", pick(random, colors)});
                break;
            default:
                tags.push_back({"env", "dev"});
                break;
        }
    }
    return tags;
}

// Gives prefix-0 to prefix-(size - 1), so pool(r, "vpc", 4) gives vpc-0 to vpc-3. Small pools make
// records meet the same IDs again and again. The record referred to need not exist.
std::string pool(std::mt19937& random, const std::string& prefix, int size) {
    return prefix + "-" + std::to_string(std::uniform_int_distribution(0, size - 1)(random));
}

// The record a seed makes, keyed `key`.
template <class T>
T make(const std::string& key, std::mt19937& random);
template <>
ledger::Vpc make(const std::string& key, std::mt19937& r) {
    auto v = t::vpc(key, random_tags(r));
    // Four choices for up to twelve VPC keys, so VPCs can share a block and one cidr value can
    // match several of them.
    v.cidr = t::block(std::uniform_int_distribution(0, 3)(r), 0, 16);
    return v;
}
template <>
ledger::Subnet make(const std::string& key, std::mt19937& r) {
    // C++ leaves open which argument draws first, so a seed may give different records with
    // another compiler.
    return t::subnet(key, pool(r, "vpc", 4), random_tags(r));
}
template <>
ledger::SecurityGroup make(const std::string& key, std::mt19937& r) {
    auto g = t::group(key, pool(r, "vpc", 4), random_tags(r));
    if (std::uniform_int_distribution(0, 1)(r) == 1) {
        models::ec2::firewall::GroupRule rule;
        rule.group_id = key;
        // May name the group itself or one that is not stored, so the index by referenced group
        // gets self-references and dangling ones too.
        rule.peer.target = pool(r, "sg", 6);
        g.rules.push_back(rule);
    }
    return g;
}
template <>
ledger::NetworkAcl make(const std::string& key, std::mt19937& r) {
    auto a = t::acl(key, pool(r, "vpc", 4));
    a.tags = random_tags(r);
    // Up to 70 associations over only five subnets, so one list often holds the same subnet many
    // times. The index from subnet to association has to keep those apart by their ordinal, as the
    // association IDs can repeat too.
    const int count = std::uniform_int_distribution(0, 70)(r);
    for (int n = 0; n < count; ++n) a.associations.push_back({pool(r, "aclassoc", 99), pool(r, "subnet", 5)});
    return a;
}
template <>
ledger::InternetGateway make(const std::string& key, std::mt19937& r) {
    ledger::InternetGateway g{key, std::nullopt, random_tags(r)};
    // About half of the gateways stay unattached, so the index by VPC and the attachment.vpc-id
    // filter also meet records without a value.
    if (std::uniform_int_distribution(0, 1)(r) == 1) g.attached_vpc = pool(r, "vpc", 4);
    return g;
}
template <>
ledger::RouteTable make(const std::string& key, std::mt19937& r) {
    auto table = t::route_table(key, pool(r, "vpc", 4));
    table.tags = random_tags(r);
    // The same spread as for network ACLs, so the second association index gets repeated subnets
    // as well.
    const int count = std::uniform_int_distribution(0, 70)(r);
    for (int n = 0; n < count; ++n)
        table.associations.push_back({pool(r, "rtbassoc", 99), pool(r, "subnet", 5), false});
    return table;
}
template <>
ledger::Instance make(const std::string& key, std::mt19937& r) {
    // Subnet and VPC are drawn independently, so an instance may name a VPC other than its
    // subnet's. The state is a cast number: the range 0 to 5 must stay within InstanceState, whose
    // values also index instances_by_state.
    auto i = t::instance(key, pool(r, "subnet", 5), pool(r, "vpc", 4),
                         static_cast<ledger::InstanceState>(std::uniform_int_distribution(0, 5)(r)),
                         random_tags(r));
    i.groups = {{pool(r, "sg", 6), "g"}};
    if (std::uniform_int_distribution(0, 1)(r) == 1) i.key_name = pool(r, "key", 3);
    return i;
}
template <>
ledger::KeyPair make(const std::string& key, std::mt19937& r) {
    // The ID is made from the key name, so name-3 gets key-name-3. Map key and resource ID
    // therefore always differ, and mixing them up shows in the tag listings.
    auto k = t::key_pair(key, "key-" + key);
    k.tags = random_tags(r);
    return k;
}

std::string key_of(Kind kind, std::mt19937& random) {
    // Must come before the table lookup: the table has seven prefixes in the order of Kind, and
    // key_pair, with the value 7, would lie one past its end.
    if (kind == Kind::key_pair) return pool(random, "name", 8);
    static const std::vector<std::string> prefixes{"vpc", "subnet", "sg", "acl", "igw", "rtb", "i"};
    // Twelve keys per kind are few enough for later steps to hit stored records often, which
    // updates, replacements and deletions depend on.
    return pool(random, prefixes[static_cast<std::size_t>(kind)], 12);
}

// A type of its own, so that the catch clauses of the test take in only the planned failure. Any
// other exception, an AwsError included, still ends the test.
struct Failure {};

// One random change, applied through `store` (the editor or the plain copy); both see the same
// draws as long as they hold the same records.
template <class Store>
void random_change(Store& store, std::mt19937& random) {
    // The steps of one change can hit the same key, for example insert a record and then erase it,
    // which must leave neither a record nor an event.
    const int steps = std::uniform_int_distribution(1, 4)(random);
    for (int n = 0; n < steps; ++n) {
        const auto kind = static_cast<Kind>(std::uniform_int_distribution(0, 7)(random));
        const std::string key = key_of(kind, random);
        // Chooses the action. On a missing key, 0 to 5 insert and 6 to 9 do nothing. On a stored
        // one, 0 to 2 replace the tags, 3 and 4 the whole record, 5 and 6 erase it, and 7 to 9
        // change something particular to the type.
        const int what = std::uniform_int_distribution(0, 9)(random);
        ledger::visit_kind(kind, [&](auto* type) {
            using T = std::remove_pointer_t<decltype(type)>;
            if (!store.template has<T>(key)) {
                if (what < 6) store.template insert<T>(key, make<T>(key, random));
                return;
            }
            if (what < 3) {
                store.template get<T>(key).tags = random_tags(random);
            } else if (what < 5) {
                // A whole new record under the old key lets its indexed fields change together, so
                // old index entries must go and new ones come in a single edit.
                auto replacement = make<T>(key, random);
                store.template get<T>(key) = replacement;
            } else if (what < 7) {
                store.template erase<T>(key);
            } else if constexpr (std::is_same_v<T, ledger::Instance>) {
                // The state can move in any direction, even from terminated back to another one,
                // so the live counts must be able to rise again. Drawing the present state changes
                // nothing and must give no event.
                store.template get<T>(key).state =
                    static_cast<ledger::InstanceState>(std::uniform_int_distribution(0, 5)(random));
            } else if constexpr (std::is_same_v<T, ledger::NetworkAcl> ||
                                 std::is_same_v<T, ledger::RouteTable>) {
                // Association edits change a list the old version shares.
                auto& list = store.template get<T>(key).associations;
                // Drawn before the branches, though the removal of a single entry does not use it.
                // Both stores take the same path, so their draws stay in step either way.
                const std::string subnet = pool(random, "subnet", 5);
                if (what == 7) {
                    using A = typename std::decay_t<decltype(list)>::value_type;
                    // Value-initialised and filled by name, because the two association types
                    // differ: the one of route tables has a further member, which keeps its
                    // initial value here.
                    A association{};
                    association.id = pool(random, "assoc", 99);
                    association.subnet_id = subnet;
                    list.push_back(association);
                } else if (what == 8 && !list.empty()) {
                    // This is a position among the present entries, while erase below wants the
                    // entry's ordinal. The iterator is therefore advanced to the entry and asked
                    // for it.
                    const auto at = std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(random);
                    auto it = list.begin();
                    std::advance(it, static_cast<std::ptrdiff_t>(at));
                    list.erase(it.ordinal());
                } else {
                    // Taken for 9, and also for 8 when the list is empty, where it removes
                    // nothing. Otherwise it can remove many entries at once, since a list repeats
                    // its subnets.
                    erase_if(list, [&](const auto& a) { return a.subnet_id == subnet; });
                }
            }
        });
    }
    // One change in five fails, and only after its steps have run, so the ledger has the complete
    // change to undo.
    if (std::uniform_int_distribution(0, 4)(random) == 0) throw Failure{};
}

// Gives the Editor the four calls that random_change makes, so that the same template drives the
// ledger and the plain model.
struct EditorStore {
    Editor& editor;
    template <class T>
    bool has(const std::string& key) {
        return editor.find<T>(key) != nullptr;
    }
    template <class T>
    T& get(const std::string& key) {
        return editor.edit<T>(key);
    }
    template <class T>
    void insert(const std::string& key, T record) {
        // insert_new refuses a key that is taken, which is why random_change asks has() first. A
        // refusal here would be an AwsError and end the test.
        editor.insert_new<T>(key, std::move(record));
    }
    template <class T>
    void erase(const std::string& key) {
        editor.erase<T>(key);
    }
};

// The same four calls on plain maps, with neither undo nor indexes. The caller protects itself
// from a failed change by handing in a copy.
struct PlainStore {
    Plain& plain;
    template <class T>
    bool has(const std::string& key) {
        return plain_map<T>(plain).contains(key);
    }
    template <class T>
    T& get(const std::string& key) {
        // at() would throw std::out_of_range for a missing key, but random_change gets here only
        // after has() has found it.
        return plain_map<T>(plain).at(key);
    }
    template <class T>
    void insert(const std::string& key, T record) {
        plain_map<T>(plain)[key] = std::move(record);
    }
    template <class T>
    void erase(const std::string& key) {
        plain_map<T>(plain).erase(key);
    }
};

// The events of a change from the whole states before and after it.
std::vector<json> plain_events(Plain& before, Plain& after) {
    // Kept in two lists because instance comes before key_pair among the kinds, yet instance
    // states are published after all network events. With a single list, a key pair's event would
    // wrongly follow those of the instances.
    std::vector<json> network;
    std::vector<json> states;
    for (std::size_t k = 0; k < ledger::kind_count; ++k) {
        const auto kind = static_cast<Kind>(k);
        ledger::visit_kind(kind, [&](auto* type) {
            using T = std::remove_pointer_t<decltype(type)>;
            auto& old = plain_map<T>(before);
            auto& now = plain_map<T>(after);
            if constexpr (std::is_same_v<T, ledger::Instance>) {
                for (const auto& [id, record] : now) {
                    const auto it = old.find(id);
                    // Only a new instance or a new state counts. Other differences give nothing,
                    // and neither do erased instances, as this loop visits only the present ones.
                    if (it == old.end() || it->second.state != record.state) {
                        states.push_back(t::state_event(
                            id, std::string(models::ec2::instance::state_name(record.state))));
                    }
                }
            } else {
                const std::string text(ledger::kind_text(kind));
                // New and changed records first, then the deleted ones, each group in key order
                // because std::map is sorted. The ledger has to publish in exactly this order, as
                // the events are compared as a list.
                for (const auto& [key, record] : now) {
                    const auto it = old.find(key);
                    if (it == old.end() || !(it->second == record))
                        network.push_back(t::network_event(text, key));
                }
                for (const auto& [key, record] : old) {
                    if (!now.contains(key)) network.push_back(t::network_event(text, key, true));
                }
            }
        });
    }
    network.insert(network.end(), states.begin(), states.end());
    return network;
}

using Answer =
    std::variant<std::pair<std::vector<std::string>, std::optional<std::string>>, std::string>;

// Turns an AwsError into text so that refusals are compared like results: both sides must refuse
// the same request with the same code and message. Other exceptions pass through.
template <class F>
Answer answer_of(F&& f) {
    try {
        return f();
    } catch (const AwsError& error) {
        return error.code + ": " + error.message;
    }
}

DescribeFilter random_filter(std::mt19937& r) {
    // Names that suit only some record types, and one called unknown, so that the two sides must
    // also agree on filters that do not fit the type described.
    static const std::vector<std::string> filter_names{
        "vpc-id",    "subnet-id",         "instance-state-name", "key-name", "tag:Name",
        "tag:color", "tag-key",           "tag-value",           "group-id", "instance-id",
        "cidr",      "attachment.vpc-id", "route-table-id",      "unknown"};
    static const std::vector<std::string> values{
        "vpc-1", "vpc-*", "subnet-2", "subnet-?", "running", "stop*", "key-1", "web*",        "web",
        "",      "*",     "red*",     "blue",     "R*",      "sg-3",  "i-1*",  "10.1.0.0/16", "?"};
    DescribeFilter filter{pick(r, filter_names), {}};
    // May be 0, which leaves a filter with a name and no values, a case both sides must treat
    // alike.
    const int count = std::uniform_int_distribution(0, 2)(r);
    for (int n = 0; n < count; ++n) filter.values.push_back(pick(r, values));
    return filter;
}

template <class T>
Answer engine_describe(const ledger::Ledger& ledger, const Selection& selection,
                       const PageRequest& request) {
    return answer_of([&]() -> Answer {
        // An error thrown in the view leaves through read, which gives up its lock on the way, and
        // only then reaches answer_of.
        return ledger.read(east, [&](const Ec2State& state) {
            const auto page = describe::page<T>(state, selection, request);
            // The IDs are copied out while the view runs, so the answer holds nothing that belongs
            // to the ledger's state.
            std::vector<std::string> keys;
            for (const auto& record : page.items) keys.push_back(ledger::resource_id(*record));
            return std::make_pair(keys, page.next_token);
        });
    });
}

// The slow reference for describe::page: it selects from a copy of every record and cuts the page
// out of the complete result, without using an index.
template <class T>
Answer plain_describe(Plain& plain, const Selection& selection, const PageRequest& request) {
    return answer_of([&]() -> Answer {
        std::map<std::string, std::shared_ptr<const T>> pointers;
        for (const auto& [key, record] : plain_map<T>(plain))
            pointers[key] = std::make_shared<const T>(record);
        // The callback makes the error for a requested ID that is not stored, with the same
        // not_found function of describe, so the messages can be compared word for word.
        const auto all = filters::select(pointers, selection, [](const std::string& id) {
            return describe::not_found(ledger::KindOf<T>::kind, id);
        });
        // The page is cut after the filtering, so offsets and the next token count matching
        // records and not stored ones.
        const auto page = request.slice(all);
        std::vector<std::string> keys;
        for (const auto& record : page.items) keys.push_back(ledger::resource_id(*record));
        return std::make_pair(keys, page.next_token);
    });
}

Answer plain_tags(Plain& plain, const std::vector<DescribeFilter>& wanted,
                  const PageRequest& request) {
    return answer_of([&]() -> Answer {
        std::vector<TagDescription> rows;
        for (std::size_t k = 0; k < ledger::kind_count; ++k) {
            const auto kind = static_cast<Kind>(k);
            ledger::visit_kind(kind, [&](auto* type) {
                using T = std::remove_pointer_t<decltype(type)>;
                for (const auto& [key, record] : plain_map<T>(plain)) {
                    // Tags are visited in list order, repeated keys included. The sort below
                    // depends on it.
                    for (const auto& tag : record.tags) {
                        rows.push_back({ledger::resource_id(record),
                                        std::string(ledger::kind_text(kind)), tag.key, tag.value});
                    }
                }
            });
        }
        // The sort has to be stable. Rows with the same resource and key compare as equal here,
        // and only their original order keeps them in the sequence of the tag list, which TagRow
        // settles by its position member.
        std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            return a.resource_id != b.resource_id ? a.resource_id < b.resource_id : a.key < b.key;
        });
        const auto page = request.slice(filters::keep_matching(rows, wanted));
        std::vector<std::string> out;
        // Joins the four fields into one string for comparison. None of the IDs, types, keys or
        // values used here contains the separator, so different rows cannot give the same text.
        for (const auto& row : page.items)
            out.push_back(row.resource_id + "|" + row.resource_type + "|" + row.key + "|" +
                          row.value);
        return std::make_pair(out, page.next_token);
    });
}

Answer engine_tags(const ledger::Ledger& ledger, const std::vector<DescribeFilter>& wanted,
                   const PageRequest& request) {
    return answer_of([&]() -> Answer {
        return ledger.read(east, [&](const Ec2State& state) {
            // Must give the same rows in the same order as plain_tags does by sorting, here from
            // the state the ledger maintains.
            const auto page = tags::page(state, wanted, request);
            std::vector<std::string> out;
            for (const auto& row : page.items)
                out.push_back(row.resource_id + "|" + row.resource_type + "|" + row.key + "|" +
                              row.value);
            return std::make_pair(out, page.next_token);
        });
    });
}

// Compares the ledger's records with the model and then its indexes with ones made anew from those
// records, so an index that drifts is noticed right after the change that caused it.
void expect_same_records(const ledger::Ledger& ledger, Plain& plain) {
    ledger.read(east, [&](const Ec2State& state) {
        for (std::size_t k = 0; k < ledger::kind_count; ++k) {
            ledger::visit_kind(static_cast<Kind>(k), [&](auto* type) {
                using T = std::remove_pointer_t<decltype(type)>;
                const auto& live = ledger::KindOf<T>::map(state);
                const auto& model = plain_map<T>(plain);
                // Equal sizes together with every model key being found mean that the key sets are
                // the same, so the loop need not run the other way. A failed ASSERT leaves only
                // this lambda, and the next kind is still checked.
                ASSERT_EQ(live.size(), model.size()) << k;
                for (const auto& [key, record] : model) {
                    const auto* stored = live.find(key);
                    ASSERT_NE(stored, nullptr) << key;
                    EXPECT_TRUE(**stored == record) << key;
                }
            });
        }
        ledger::Indexes rebuilt;
        for (std::size_t k = 0; k < ledger::kind_count; ++k) {
            ledger::visit_kind(static_cast<Kind>(k), [&](auto* type) {
                using T = std::remove_pointer_t<decltype(type)>;
                for (const auto& [key, record] : ledger::KindOf<T>::map(state))
                    add_to_indexes(rebuilt, key, *record);
            });
        }
        // Compares the maintained indexes as a whole. An empty entry left behind counts as a
        // difference, because the rebuild never makes one.
        EXPECT_TRUE(state.indexes == rebuilt);
    });
}

PageRequest random_page(std::mt19937& r) {
    PageRequest request;
    const int max = std::uniform_int_distribution(0, 3)(r);
    // Page sizes are 1, 2 or 5. The leading 0 is only a placeholder, as a draw of 0 leaves the
    // limit unset.
    if (max > 0) request.max_results = std::vector<std::uint64_t>{0, 1, 2, 5}[max];
    // One request in three starts from a token. A kind has at most twelve records, so the larger
    // numbers often point past the end of the result, and both sides must answer that alike.
    if (std::uniform_int_distribution(0, 2)(r) == 0) {
        request.next_token = PageRequest::token(std::uniform_int_distribution(0, 12)(r));
    }
    return request;
}

TEST(Ec2LedgerModel, AgreesWithACopyingModelOnStatesEventsAndDescribes) {
    // The seeds are fixed, so a failure comes back on the next run. Twelve seeds of 150 changes
    // make 1800 changes, each followed by six rounds of queries.
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        t::Ec2Events events;
        ledger::Ledger ledger;
        ledger.observe(events.hub);
        Plain plain;
        for (int change = 0; change < 150; ++change) {
            // One draw seeds two equal generators, so both sides see the same random numbers. The
            // outer generator moves on by a single step however many numbers the change uses up.
            const auto draws = random();
            std::mt19937 engine_draws(draws);
            std::mt19937 plain_draws(draws);
            bool failed = false;
            try {
                ledger.update(east, [&](Editor& editor) {
                    EditorStore store{editor};
                    random_change(store, engine_draws);
                });
            } catch (const Failure&) {
                failed = true;
            }
            // The model changes a copy and takes it over only on success, which makes a failed
            // change trivially without effect. The ledger has to reach the same outcome by undoing
            // its edits.
            Plain copy = plain;
            bool plain_failed = false;
            try {
                PlainStore store{copy};
                random_change(store, plain_draws);
            } catch (const Failure&) {
                plain_failed = true;
            }
            // The decision to fail is the last draw of a change, so a different outcome here also
            // reveals that the two sides drew different numbers before it.
            ASSERT_EQ(failed, plain_failed);
            // Has to come before the move below, since it compares the old state in plain with the
            // new one in copy. A failed change must publish nothing.
            const auto expected = plain_failed ? std::vector<json>{} : plain_events(plain, copy);
            if (!plain_failed) plain = std::move(copy);
            // Called for failed changes too, so an event that slipped out of a rolled back change
            // is caught here and not counted towards the next one.
            ASSERT_EQ(events.take(), expected) << "seed " << seed << " change " << change;
            expect_same_records(ledger, plain);
            for (int d = 0; d < 6; ++d) {
                Selection selection;
                // One selection in four asks for two instance IDs, which may be missing or the
                // same one twice.
                if (std::uniform_int_distribution(0, 3)(random) == 0) {
                    selection.ids.push_back(key_of(Kind::instance, random));
                    selection.ids.push_back(key_of(Kind::instance, random));
                }
                const int count = std::uniform_int_distribution(0, 2)(random);
                for (int n = 0; n < count; ++n) selection.filters.push_back(random_filter(random));
                // The same request serves the five queries of the round, whose results differ in
                // length, so one token can fall inside one result and past the end of another.
                const auto request = random_page(random);
                EXPECT_EQ(engine_describe<ledger::Instance>(ledger, selection, request),
                          plain_describe<ledger::Instance>(plain, selection, request));
                // The IDs are those of instances. Left in place, they would make the queries for
                // the other types fail on unknown IDs instead of testing their filters and pages.
                selection.ids.clear();
                EXPECT_EQ(engine_describe<ledger::Vpc>(ledger, selection, request),
                          plain_describe<ledger::Vpc>(plain, selection, request));
                EXPECT_EQ(engine_describe<ledger::InternetGateway>(ledger, selection, request),
                          plain_describe<ledger::InternetGateway>(plain, selection, request));
                EXPECT_EQ(engine_describe<ledger::Subnet>(ledger, selection, request),
                          plain_describe<ledger::Subnet>(plain, selection, request));
                std::vector<DescribeFilter> tag_filters;
                if (std::uniform_int_distribution(0, 1)(random) == 1) {
                    // The list mixes exact types with a wildcard, v*, and with x, which is no
                    // resource type.
                    static const std::vector<std::string> types{"instance", "vpc", "key-pair", "v*",
                                                                "x"};
                    tag_filters.push_back(
                        {"resource-type", {pick(random, types), pick(random, types)}});
                }
                if (std::uniform_int_distribution(0, 1)(random) == 1) {
                    // One exact VPC ID, which may not be stored, beside two patterns. Of the
                    // instance keys, i-1* covers i-1, i-10 and i-11, and key-* covers the IDs of
                    // the key pairs.
                    tag_filters.push_back(
                        {"resource-id", {key_of(Kind::vpc, random), "i-1*", "key-*"}});
                }
                if (std::uniform_int_distribution(0, 3)(random) == 1)
                    tag_filters.push_back({"key", {"Name", "c*"}});
                EXPECT_EQ(engine_tags(ledger, tag_filters, request),
                          plain_tags(plain, tag_filters, request));
            }
        }
    }
}

}  // namespace
}  // namespace quoravin::services::ec2
