/*
 * Converts an instance record between its value form, its JSON text and the launched instance it
 * describes. Going out, make copies the launch-time facts and serialized appends them to one
 * string through the put_ helpers, member by member. Coming in, parse turns the text into a JSON
 * document and walks it with Object, which carries the JSON pointer of its place so that a fault
 * can say where it lies. Tag lists go through the same helpers when they are written or read on
 * their own. The writer and the reader must agree on member names, so a change to one side needs
 * the matching change on the other.
 */
#include "models/ec2/record.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/date_time.hpp"
#include "models/ec2/cidr.hpp"
#include "models/ec2/instance.hpp"
#include "models/ec2/network.hpp"
#include "models/json/cursor.hpp"
#include "models/json/reader.hpp"
#include "models/json/writer.hpp"
#include "models/tag.hpp"

namespace quoravin::models::ec2::record {

namespace {

using nlohmann::json;

// Writing: by hand, so that the members come in their fixed order.

void put_string(std::string& out, std::string_view text) {
    // Every text of a record came through a request or a record that was UTF-8 already.
    if (!models::json::append_utf8_string(out, text)) {
        // A logic_error and not a RecordError, because the fault lies in the values being written
        // and not in a text being read.
        throw std::logic_error("instance records always serialize");
    }
}

// Writes the comma, name and colon; the caller must append the value next. Pass `first` for the
// member right after an opening brace, or the object starts with a stray comma.
void put_member(std::string& out, std::string_view name, bool first = false) {
    if (!first) out += ',';
    put_string(out, name);
    out += ':';
}

// An absent text still gets a value, since the caller has already written the member's name and
// colon.
void put_optional(std::string& out, const std::optional<std::string>& text) {
    if (text) {
        put_string(out, *text);
    } else {
        out += "null";
    }
}

// An object of two text members: {"<first.name>": first.text, "<second.name>": second.text}.
void put_text_pair(std::string& out, std::pair<std::string_view, std::string_view> first,
                   std::pair<std::string_view, std::string_view> second) {
    // Appending the brace returns `out` itself, so the brace lands before the name that put_member
    // writes.
    put_member(out += '{', first.first, true);
    put_string(out, first.second);
    put_member(out, second.first);
    put_string(out, second.second);
    out += '}';
}

// A list, each item written by `put_item`.
template <class Item, class Put>
void put_list(std::string& out, const std::vector<Item>& items, Put put_item) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The separator goes before each item but the first, so an empty list comes out as [] and
        // no trailing comma can appear.
        if (i > 0) out += ',';
        put_item(items[i]);
    }
    out += ']';
}

void put_tags(std::string& out, const std::vector<tag::Tag>& tags) {
    put_list(out, tags, [&](const tag::Tag& tag) {
        put_text_pair(out, {"key", tag.key}, {"value", tag.value});
    });
}

// A VPC or subnet: {"id","cidr", then its own text and flag members, "tags"}.
void put_network(std::string& out, std::string_view id, std::string_view cidr,
                 std::pair<std::string_view, std::string_view> text,
                 std::pair<std::string_view, bool> flag, const std::vector<tag::Tag>& tags) {
    put_member(out += '{', "id", true);
    put_string(out, id);
    put_member(out, "cidr");
    put_string(out, cidr);
    put_member(out, text.first);
    put_string(out, text.second);
    put_member(out, flag.first);
    // Written bare, without quotes, because the reader accepts only a JSON boolean here.
    out += flag.second ? "true" : "false";
    put_member(out, "tags");
    put_tags(out, tags);
    out += '}';
}

// The order of these calls is the order of the members in the text. Reading finds members by name
// and does not depend on it, but the written text does.
void put_instance(std::string& out, const InstanceFacts& facts) {
    put_member(out += '{', "id", true);
    put_string(out, facts.id);
    put_member(out, "reservation_id");
    put_string(out, facts.reservation_id);
    put_member(out, "image_id");
    put_string(out, facts.image_id);
    put_member(out, "instance_type");
    put_string(out, facts.instance_type);
    put_member(out, "architecture");
    put_string(out, facts.architecture);
    put_member(out, "groups");
    put_list(out, facts.groups, [&](const GroupFacts& group) {
        put_text_pair(out, {"id", group.id}, {"name", group.name});
    });
    put_member(out, "key_name");
    put_optional(out, facts.key_name);
    put_member(out, "iam_instance_profile");
    if (const auto& profile = facts.iam_instance_profile) {
        put_text_pair(out, {"arn", profile->arn}, {"id", profile->id});
    } else {
        out += "null";
    }
    put_member(out, "launch_index");
    // A bare decimal number; the reader refuses a quoted one.
    out += std::to_string(facts.launch_index);
    put_member(out, "launched");
    put_string(out, date_time::rfc3339(facts.launched));
    put_member(out, "tags");
    put_tags(out, facts.tags);
    out += '}';
}

// Reading: every fault names where in the document it lies.

[[noreturn]] void unreadable(const std::string& description) {
    throw RecordError("unreadable instance record: " + description);
}

// The pointer keeps its leading slash here, as in "/vpc/is_default" is not a boolean. An empty
// pointer stands for the whole document, which has no name to quote.
[[noreturn]] void wrong_type(const std::string& pointer, std::string_view expected) {
    if (pointer.empty()) unreadable("the record is not " + std::string(expected));
    unreadable("\"" + pointer + "\" is not " + std::string(expected));
}

// An object of the document and its JSON pointer ("" for the record itself).
class Object {
  public:
    // Only a reference to the value is kept, so the JSON document must outlive each Object made
    // from it. The type check here lets the other methods look up members without testing again.
    Object(const json& value, std::string pointer) : value_(value), pointer_(std::move(pointer)) {
        if (!value_.is_object()) wrong_type(pointer_, "an object");
    }

    // The member, or nothing when it is absent.
    const json* find(const char* name) const {
        const auto found = value_.find(name);
        return found == value_.end() ? nullptr : &*found;
    }

    const json& required(const char* name) const {
        if (const json* member = find(name)) return *member;
        // Dropping the first character turns "/vpc/tags/0" into "vpc/tags/0". The record itself
        // has an empty pointer, on which substr(1) would throw, so it is handled apart.
        unreadable(
            "missing member \"" + std::string(name) + "\" in " +
            (pointer_.empty() ? std::string("the record") : "\"" + pointer_.substr(1) + "\""));
    }

    std::string pointer(const char* name) const { return pointer_ + "/" + name; }

    std::string text(const char* name) const {
        const json& member = required(name);
        if (!member.is_string()) wrong_type(pointer(name), "a string");
        return member.get<std::string>();
    }

    // Takes a member already looked up instead of finding it, so that the caller decides what an
    // absent flag means; `name` serves only the error text.
    bool flag(const json& member, const char* name) const {
        if (!member.is_boolean()) wrong_type(pointer(name), "a boolean");
        return member.get<bool>();
    }

    const json& array(const char* name) const {
        const json& member = required(name);
        if (!member.is_array()) wrong_type(pointer(name), "an array");
        return member;
    }

    // The member that must be an object.
    Object object(const char* name) const { return Object(required(name), pointer(name)); }

    // The objects of the array member `name`, each read by `read`.
    template <class Read>
    auto objects(const char* name, Read read) const {
        // A missing member and one that is not an array are both refused here, before any item is
        // read. An empty array gives an empty vector.
        const json& list = array(name);
        // The element type is whatever `read` returns, so one method serves both tags and groups.
        std::vector<decltype(read(std::declval<const Object&>()))> out;
        out.reserve(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            // The index becomes part of the pointer: the first group of an instance is
            // "/instance/groups/0", and a fault inside it is reported under that path. An item
            // that is not an object is refused by the constructor before `read` runs.
            out.push_back(read(Object(list[i], pointer(name) + "/" + std::to_string(i))));
        }
        return out;
    }

    // A member that may be absent or null, both meaning none.
    const json* nullable(const char* name) const {
        const json* member = find(name);
        return member == nullptr || member->is_null() ? nullptr : member;
    }

  private:
    const json& value_;
    std::string pointer_;
};

// The list itself is required, even when there are no tags; an owner without "tags" is refused.
std::vector<tag::Tag> read_tags(const Object& owner) {
    return owner.objects("tags", [](const Object& entry) {
        return tag::Tag{entry.text("key"), entry.text("value")};
    });
}

// Members are read in the order they are written, and the first fault ends the reading, so a
// record with several faults reports just the earliest in this order.
InstanceFacts read_instance(const Object& object) {
    InstanceFacts facts;
    facts.id = object.text("id");
    facts.reservation_id = object.text("reservation_id");
    facts.image_id = object.text("image_id");
    facts.instance_type = object.text("instance_type");
    facts.architecture = object.text("architecture");
    facts.groups = object.objects("groups", [](const Object& group) {
        return GroupFacts{group.text("id"), group.text("name")};
    });
    if (const json* key_name = object.nullable("key_name")) {
        // Null was already taken as absent by nullable, so what is left must be a string.
        if (!key_name->is_string()) wrong_type(object.pointer("key_name"), "a string or null");
        facts.key_name = key_name->get<std::string>();
    }
    if (const json* profile = object.nullable("iam_instance_profile")) {
        // The constructor refuses a profile that is neither null nor an object; once present, it
        // needs both of its members.
        const Object fields(*profile, object.pointer("iam_instance_profile"));
        facts.iam_instance_profile =
            instance::IamInstanceProfile{fields.text("arn"), fields.text("id")};
    }
    const json& index = object.required("launch_index");
    // A negative number is not held as unsigned and fails the first test. The value is compared at
    // 64 bits before it is narrowed: 4294967296 is one above the limit and is refused, where a
    // direct read as 32 bits would wrap it to 0.
    if (!index.is_number_unsigned() ||
        index.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        wrong_type(object.pointer("launch_index"), "an unsigned 32-bit number");
    }
    facts.launch_index = index.get<std::uint32_t>();
    // Two faults are told apart here: a value that is no string fails inside text, and a string
    // that is no date-time leaves `launched` empty.
    const auto launched = date_time::parse_rfc3339(object.text("launched"));
    if (!launched) wrong_type(object.pointer("launched"), "an RFC 3339 date-time");
    facts.launched = *launched;
    facts.tags = read_tags(object);
    return facts;
}

// A VPC or subnet as put_network writes it, into its facts {id, cidr, text, flag, tags}; a flag
// that is not `flag_required` reads as false when absent.
template <class Facts>
Facts read_network(const Object& object, const char* text, const char* flag, bool flag_required) {
    std::string id = object.text("id");
    std::string cidr = object.text("cidr");
    std::string own = object.text(text);
    // Only absence is tolerated for an optional flag. An explicit null is found as a member and
    // then refused as not a boolean, unlike the null of key_name.
    const json* found = flag_required ? &object.required(flag) : object.find(flag);
    const bool set = found != nullptr && object.flag(*found, flag);
    // The values are matched to the fields by position, so `Facts` must declare them as id, cidr,
    // text, flag and tags. Braces evaluate left to right, so the tags are read last.
    return Facts{std::move(id), std::move(cidr), std::move(own), set, read_tags(object)};
}

}  // namespace

// Keeps only what is fixed at launch. The state, its reason and the private address of `launched`
// are not copied, and rebuild_instance takes the state and address from its caller instead.
InstanceRecord InstanceRecord::make(const std::string& region, const instance::Instance& launched,
                                    const network::Vpc& vpc, const network::Subnet& subnet) {
    InstanceRecord record;
    record.region = region;
    InstanceFacts& facts = record.instance;
    facts.id = launched.id;
    facts.reservation_id = launched.reservation_id;
    facts.image_id = launched.image_id;
    facts.instance_type = launched.instance_type;
    facts.architecture = launched.architecture;
    facts.groups.reserve(launched.groups.size());
    for (const auto& [id, name] : launched.groups) facts.groups.push_back({id, name});
    facts.key_name = launched.key_name;
    facts.iam_instance_profile = launched.iam_instance_profile;
    facts.launch_index = launched.launch_index;
    facts.launched = launched.launch_time;
    facts.tags = launched.tags;
    // Filled by position. The leading fields are all strings, so reordering them in VpcFacts or
    // SubnetFacts would still compile and put the values in the wrong members.
    record.vpc = {vpc.id, vpc.cidr.to_string(), vpc.instance_tenancy, vpc.is_default, vpc.tags};
    record.subnet = {subnet.id, subnet.cidr.to_string(), subnet.availability_zone,
                     subnet.map_public_ip_on_launch, subnet.tags};
    return record;
}

std::string InstanceRecord::serialized() const {
    std::string out;
    put_member(out += '{', "region", true);
    put_string(out, region);
    put_member(out, "instance");
    put_instance(out, instance);
    put_member(out, "vpc");
    // The VPC and the subnet have the same shape and differ only in the names of their third and
    // fourth members, which are given here and must match those parse asks for.
    put_network(out, vpc.id, vpc.cidr, {"tenancy", vpc.tenancy}, {"is_default", vpc.is_default},
                vpc.tags);
    put_member(out, "subnet");
    put_network(out, subnet.id, subnet.cidr, {"availability_zone", subnet.availability_zone},
                {"map_public_ip", subnet.map_public_ip}, subnet.tags);
    out += '}';
    return out;
}

namespace {

// The JSON of `text`; throws RecordError `what` and the fault for a syntax fault or a repeated
// member anywhere (the reader keeps the last of a repeated member; a record holding two is
// refused instead).
json document_of(std::string_view text, const std::string& what) {
    std::vector<std::string> repeated;
    json document;
    try {
        models::json::ReadOptions options;
        // The reader fills this list while it parses, so it is examined only after parse returns.
        options.repeated_members = &repeated;
        document = models::json::parse(text, options);
    } catch (const models::json::SyntaxError& error) {
        throw RecordError(what + error.text());
    }
    // Only the first repeated member is reported, by its full pointer, such as "/vpc/tags/0/key".
    if (!repeated.empty()) throw RecordError(what + "repeated member \"" + repeated.front() + "\"");
    return document;
}

}  // namespace

InstanceRecord InstanceRecord::parse(std::string_view text) {
    // The document has to stay alive until the end of this method, because `root` and the objects
    // below it refer into it. The record copies out what it needs and is free of it afterwards.
    const json document = document_of(text, "unreadable instance record: ");
    const Object root(document, "");
    InstanceRecord record;
    record.region = root.text("region");
    record.instance = read_instance(root.object("instance"));
    // The two flags differ: a VPC without is_default reads as false, while a subnet without
    // map_public_ip is refused.
    record.vpc = read_network<VpcFacts>(root.object("vpc"), "tenancy", "is_default", false);
    record.subnet = read_network<SubnetFacts>(root.object("subnet"), "availability_zone",
                                              "map_public_ip", true);
    return record;
}

// No tags gives [], which parse_tags reads back as an empty list.
std::string serialized_tags(const std::vector<tag::Tag>& tags) {
    std::string out;
    put_tags(out, tags);
    return out;
}

std::vector<tag::Tag> parse_tags(std::string_view text) {
    // Outside the try block, because its errors already begin with "unreadable tags: " and would
    // otherwise carry that prefix twice.
    json document = document_of(text, "unreadable tags: ");
    try {
        // Read as the record reads its own tag lists.
        const json wrapped = {{"tags", std::move(document)}};
        // With the array placed under "tags", faults have pointers such as "/tags/0/key". Their
        // messages begin with "unreadable instance record: ", and the handler below puts the tag
        // prefix in front of that.
        return read_tags(Object(wrapped, ""));
    } catch (const RecordError& error) {
        throw RecordError(std::string("unreadable tags: ") + error.what());
    }
}

// The reverse of make for the stored facts. The placement is taken from the subnet and VPC parts
// of the record, and the state reason is left unset.
instance::Instance InstanceRecord::rebuild_instance(
    instance::InstanceState state, std::optional<std::string> private_address) const {
    instance::Instance rebuilt;
    rebuilt.id = instance.id;
    rebuilt.reservation_id = instance.reservation_id;
    rebuilt.image_id = instance.image_id;
    rebuilt.instance_type = instance.instance_type;
    rebuilt.architecture = instance.architecture;
    rebuilt.subnet_id = subnet.id;
    rebuilt.vpc_id = vpc.id;
    rebuilt.availability_zone = subnet.availability_zone;
    rebuilt.groups.reserve(instance.groups.size());
    for (const auto& group : instance.groups) rebuilt.groups.emplace_back(group.id, group.name);
    rebuilt.tags = instance.tags;
    rebuilt.private_ip_address = std::move(private_address);
    rebuilt.key_name = instance.key_name;
    rebuilt.iam_instance_profile = instance.iam_instance_profile;
    rebuilt.launch_time = instance.launched;
    rebuilt.launch_index = instance.launch_index;
    rebuilt.state = state;
    return rebuilt;
}

// The text is checked here and not in parse, so a record with a bad block can still be read and
// rebuilt; only a caller that needs the block meets the error.
cidr::Cidr InstanceRecord::subnet_cidr() const {
    const auto parsed = cidr::Cidr::parse(subnet.cidr);
    if (!parsed) throw RecordError("bad subnet CIDR " + subnet.cidr);
    return *parsed;
}

}  // namespace quoravin::models::ec2::record
