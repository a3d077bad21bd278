#include "routes/ec2/compute_xml.hpp"

#include <chrono>

namespace quoravin::routes::ec2::compute_xml {

std::string whole_second_time(models::date_time::Instant instant) {
    const auto seconds =
        std::chrono::floor<std::chrono::seconds>(instant).time_since_epoch().count();
    auto text = models::date_time::rfc3339_second(seconds);
    // "…:SSZ" becomes "…:SS.000Z".
    text.insert(text.size() - 1, ".000");
    return text;
}

XmlNode tag_set(const std::vector<models::tag::Tag>& tags) {
    XmlNode set("tagSet");
    for (const auto& tag : tags)
        set.add_child(XmlNode("item").text("key", tag.key).text("value", tag.value));
    return set;
}

XmlNode key_pair_node(const models::ec2::keys::KeyPair& key_pair, bool include_public_key) {
    XmlNode item = XmlNode("item")
                       .text("keyPairId", key_pair.key_pair_id)
                       .text("keyName", key_pair.key_name)
                       .text("keyFingerprint", key_pair.fingerprint)
                       .text("keyType", key_pair.key_type.text());
    if (include_public_key) item.add_text("publicKey", key_pair.public_key);
    item.add_text("createTime", whole_second_time(key_pair.create_time));
    item.add_child(tag_set(key_pair.tags));
    return item;
}

}  // namespace quoravin::routes::ec2::compute_xml
