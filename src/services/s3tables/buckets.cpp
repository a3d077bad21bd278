// The table bucket operations: listing, creation, description and deletion with the backing S3
// bucket, the bucket policy, encryption, storage class and metrics switch, and the three tag
// operations on a bucket or table named by ARN.
#include <array>
#include <memory>

#include "services/s3tables/checks.hpp"
#include "services/s3tables/table_store.hpp"

namespace quoravin::services::s3tables {

namespace {

using nlohmann::json;

// The error text in create_table_bucket spells this number out, so the two have to change
// together.
constexpr std::size_t buckets_per_region = 100;

json empty_reply() { return json::object(); }

// Whether a bucket or table of `catalog` still names the backing bucket `warehouse`.
bool warehouse_in_use(const TableCatalog& catalog, const std::string& warehouse) {
    const auto location = "s3://" + warehouse + "/";
    for (const auto& [key, bucket] : catalog.buckets) {
        if (bucket->warehouse == warehouse) return true;
        for (const auto& [table_key, table] : bucket->tables) {
            if (table->warehouse.starts_with(location)) return true;
        }
    }
    return false;
}

// Removes every version, every object and then the bucket `name`; each failure is ignored.
void remove_backing_bucket(const TableWarehouses& s3, const std::string& name) {
    models::s3::BucketPtr held;
    try {
        held = s3.bucket(name);
    } catch (const AwsError&) {
        return;
    }
    for (const auto& [key, versions] : held->versions) {
        for (const auto& version : versions) {
            // An entry without a version id cannot be deleted by version. What is still current
            // after this pass is removed by the loop over the objects below.
            if (!version->version_id) continue;
            try {
                s3.delete_version(name, key, version->version_id);
            } catch (const AwsError&) {
            }
        }
    }
    try {
        // The bucket is looked up again because deleting versions changes which objects are
        // current. S3 deletes only empty buckets, so delete_bucket comes last.
        held = s3.bucket(name);
        for (const auto& [key, object] : held->objects) {
            try {
                s3.delete_current(name, key);
            } catch (const AwsError&) {
            }
        }
        s3.delete_bucket(name);
    } catch (const AwsError&) {
    }
}

// Writes the bucket's `field` as `read` makes it of the call's `given` configuration.
json put_bucket_setting(const Call& call, const TableBucketNamed& named, const Document& given,
                        json (*read)(const json*), json TableBucket::*field) {
    return call.store.in_bucket(
        call, named, [&](Change& change, const std::string& key, const TableBucket& bucket) {
            // A configuration the call left out reaches `read` as null, and `read` decides what
            // that means. It runs before anything is written, so a refused configuration leaves
            // the bucket as it was.
            auto value = read(given ? &*given : nullptr);
            rewrite_bucket(change, key, bucket,
                           [&](TableBucket& next) { next.*field = std::move(value); });
            return empty_reply();
        });
}

// Answers the bucket's `field` as the member `name`.
json get_bucket_setting(const Call& call, const TableBucketNamed& named, const char* name,
                        json TableBucket::*field) {
    return call.store.in_bucket(call, named,
                                [&](Change&, const std::string&, const TableBucket& bucket) {
                                    return json::object({{name, bucket.*field}});
                                });
}

// The metrics switch set to `on`.
json switch_metrics(const Call& call, const TableBucketNamed& named, bool on) {
    return call.store.in_bucket(
        call, named, [on](Change& change, const std::string& key, const TableBucket& bucket) {
            // Setting the switch to the value it already has gives an equal record, which Change
            // does not count as a write.
            rewrite_bucket(change, key, bucket, [on](TableBucket& next) { next.metrics = on; });
            return empty_reply();
        });
}

// The tag operations' transaction on the resource `resource_arn` names: `edit` gets the
// target's tags (a bucket's or a table's) and answers whether it changed them, or reads them.
json on_resource_tags(const Call& call, const Text& resource_arn,
                      const std::function<json(std::map<std::string, std::string>& tags)>& edit) {
    const auto arn = text(resource_arn);
    // The bucket ARN without a name is the prefix that buckets of this region and account share,
    // so an ARN of any other region or account is refused before a transaction starts.
    if (!arn.starts_with(call.store.bucket_arn(call.region, ""))) throw foreign_resource();
    return call.store.transact([&](Change& change) {
        // An ARN ending in "bucket/demo/table/t1" splits into the bucket's key, ending in
        // "bucket/demo", and the id "t1". Without "/table/" the whole ARN is the key.
        const auto split = arn.find("/table/");
        const auto key = arn.substr(0, split);
        const auto bucket = change.bucket(key);
        if (!bucket) throw not_found();
        if (split == std::string::npos) {
            // The edit works on a copy, so one that throws changes nothing, and one that only
            // reads puts back an equal record, which writes nothing.
            auto next = std::make_shared<TableBucket>(*bucket);
            auto out = edit(next->tags);
            change.put_bucket(key, std::move(next));
            return out;
        }
        // Seven is the length of "/table/".
        const auto id = arn.substr(split + 7);
        // Tables are keyed by namespace and name while the ARN carries the id, so the table has to
        // be searched for. The key found here is the one it is written back under.
        for (const auto& [table_key, table] : bucket->tables) {
            if (table->id != id) continue;
            auto next = std::make_shared<Table>(*table);
            auto out = edit(next->tags);
            change.put_table(key, table_key, std::move(next));
            return out;
        }
        throw not_found();
    });
}

}  // namespace

json list_table_buckets(const Call& call, const ListTableBuckets& in) {
    return call.store.read([&](const TableCatalog& catalog) {
        // Any type other than "customer" answers an empty list, not an error.
        if (in.type && *in.type != "customer") {
            return json::object({{"tableBuckets", json::array()}});
        }
        std::vector<json> items;
        for (const auto& [key, bucket] : catalog.buckets) {
            if (bucket->region != call.region) continue;
            if (in.prefix && !bucket->name.starts_with(*in.prefix)) continue;
            items.push_back(call.store.bucket_output(*bucket));
        }
        // Filtering by region and prefix happens before the cut, so a page is taken from matching
        // buckets only.
        auto cut = page(catalog.revision, in.page, "buckets/" + call.region, in.prefix,
                        std::nullopt, std::move(items));
        json out = json::object({{"tableBuckets", json(std::move(cut.items))}});
        // The member is left out, not set to null, when there is no further token.
        if (cut.continuation_token) out["continuationToken"] = *cut.continuation_token;
        return out;
    });
}

json create_table_bucket(const Call& call, const CreateTableBucket& in) {
    if (!in.name || !bucket_name(*in.name)) throw bad_request();
    const auto& name = *in.name;
    const auto arn = call.store.bucket_arn(call.region, name);
    // The configurations and tags are read before the transaction, so invalid input is refused
    // before a backing bucket is created.
    auto encrypted =
        encryption(in.encryption_configuration ? &*in.encryption_configuration : nullptr);
    auto stored =
        storage(in.storage_class_configuration ? &*in.storage_class_configuration : nullptr);
    auto tagged = tags(in.tags);
    return call.store.transact([&](Change& change) {
        // The ARN contains the region, so the same name is a conflict only within one region.
        if (change.bucket(arn)) throw conflict();
        std::size_t in_region = 0;
        for (const auto& [key, bucket] : change.state().buckets)
            in_region += bucket->region == call.region;
        // The new bucket is not counted yet: with 99 in the region it becomes the hundredth, with
        // 100 it is refused.
        if (in_region >= buckets_per_region) {
            throw AwsError("ServiceQuotaExceededException",
                           "Local quota is 100 table buckets per region", 402);
        }
        auto bucket = std::make_shared<TableBucket>();
        bucket->name = name;
        bucket->arn = arn;
        bucket->region = call.region;
        bucket->owner = std::string(call.owner);
        bucket->id = call.store.ids().uuid();
        // The backing name comes from the new id and not from the caller's name. A UUID without
        // its four hyphens has 32 characters, which makes 39 with the prefix, within the 63 that
        // S3 allows.
        bucket->warehouse = "tables-";
        for (const char c : bucket->id) {
            if (c != '-') bucket->warehouse += c;
        }
        // Done before the record is put, so a failure here leaves no table bucket that points to a
        // missing backing bucket. S3 takes no location constraint for us-east-1, hence the empty
        // option for that region.
        call.store.s3().create_bucket(
            bucket->warehouse, call.region,
            call.region == "us-east-1" ? std::nullopt : std::optional<std::string>(call.region));
        bucket->created = call.store.now_text();
        bucket->encryption = encrypted;
        bucket->storage_class = stored;
        bucket->tags = tagged;
        change.put_bucket(arn, std::move(bucket));
        return json::object({{"arn", arn}});
    });
}

json get_table_bucket(const Call& call, const GetTableBucket& in) {
    return call.store.in_bucket(call, in,
                                [&](Change&, const std::string&, const TableBucket& bucket) {
                                    return call.store.bucket_output(bucket);
                                });
}

json delete_table_bucket(const Call& call, const DeleteTableBucket& in) {
    const auto key = call.store.bucket_key(call.region, in.table_bucket_arn);
    // The backing bucket's name is read first because the record that holds it is gone once the
    // transaction below has run. The store's read returns JSON, so the name is wrapped and
    // unwrapped.
    const auto warehouse = call.store
                               .read([&](const TableCatalog& catalog) {
                                   const auto* found = catalog.buckets.find(key);
                                   if (!found) throw not_found();
                                   return json((*found)->warehouse);
                               })
                               .get<std::string>();
    call.store.in_bucket(
        call, in, [&](Change& change, const std::string&, const TableBucket& bucket) {
            // put_bucket with null would drop the namespaces and tables along with the bucket, so
            // this check is what keeps a bucket in use from being deleted.
            if (!bucket.namespaces.empty() || !bucket.tables.empty())
                throw AwsError("ConflictException", "Table bucket is not empty", 409);
            change.put_bucket(key, nullptr);
            return empty_reply();
        });
    // The backing bucket is touched only after the removal went through, so a refused deletion
    // loses no data. The catalog is asked again because a remaining bucket or table may still name
    // the same warehouse.
    try {
        call.store.read([&](const TableCatalog& catalog) {
            if (!warehouse_in_use(catalog, warehouse))
                remove_backing_bucket(call.store.s3(), warehouse);
            return json();
        });
    } catch (const AwsError&) {
        // The bucket is gone from the catalog: a backing bucket left behind changes no answer.
    }
    return empty_reply();
}

json put_table_bucket_policy(const Call& call, const PutTableBucketPolicy& in) {
    return call.store.in_bucket(
        call, in, [&](Change& change, const std::string& key, const TableBucket& bucket) {
            // Checked inside the step, where the bucket is already known to exist, so a missing
            // bucket is reported ahead of a bad policy.
            auto text = policy(in.resource_policy);
            rewrite_bucket(change, key, bucket,
                           [&](TableBucket& next) { next.policy = std::move(text); });
            return empty_reply();
        });
}

json get_table_bucket_policy(const Call& call, const GetTableBucketPolicy& in) {
    return call.store.in_bucket(call, in,
                                [](Change&, const std::string&, const TableBucket& bucket) {
                                    // A bucket without a policy answers not found, unlike
                                    // encryption and storage class, which are answered as stored.
                                    if (!bucket.policy) throw not_found();
                                    return json::object({{"resourcePolicy", *bucket.policy}});
                                });
}

json delete_table_bucket_policy(const Call& call, const DeleteTableBucketPolicy& in) {
    return call.store.in_bucket(
        call, in, [](Change& change, const std::string& key, const TableBucket& bucket) {
            // Deleting a policy that is not set succeeds and writes nothing.
            rewrite_bucket(change, key, bucket, [](TableBucket& next) { next.policy.reset(); });
            return empty_reply();
        });
}

json put_table_bucket_encryption(const Call& call, const PutTableBucketEncryption& in) {
    // The reader and the member pointer have to name the same setting, as both fields are plain
    // JSON and the compiler would accept a mix-up.
    return put_bucket_setting(call, in, in.encryption_configuration, encryption,
                              &TableBucket::encryption);
}

json get_table_bucket_encryption(const Call& call, const GetTableBucketEncryption& in) {
    return get_bucket_setting(call, in, "encryptionConfiguration", &TableBucket::encryption);
}

json delete_table_bucket_encryption(const Call& call, const DeleteTableBucketEncryption& in) {
    return call.store.in_bucket(
        call, in, [](Change& change, const std::string& key, const TableBucket& bucket) {
            // Deleting does not leave the bucket without encryption: it goes back to what a bucket
            // created without a configuration gets.
            rewrite_bucket(change, key, bucket,
                           [](TableBucket& next) { next.encryption = encryption(nullptr); });
            return empty_reply();
        });
}

json put_table_bucket_storage_class(const Call& call, const PutTableBucketStorageClass& in) {
    return put_bucket_setting(call, in, in.storage_class_configuration, storage,
                              &TableBucket::storage_class);
}

json get_table_bucket_storage_class(const Call& call, const GetTableBucketStorageClass& in) {
    return get_bucket_setting(call, in, "storageClassConfiguration", &TableBucket::storage_class);
}

json put_table_bucket_metrics(const Call& call, const TableBucketMetricsConfiguration& in) {
    return switch_metrics(call, in, true);
}

json get_table_bucket_metrics(const Call& call, const TableBucketMetricsConfiguration& in) {
    return call.store.in_bucket(
        call, in, [](Change&, const std::string&, const TableBucket& bucket) {
            // The switch being off is reported as a missing configuration, not as a disabled one.
            if (!bucket.metrics) throw not_found();
            return json::object({{"id", bucket.id}, {"tableBucketARN", bucket.arn}});
        });
}

json delete_table_bucket_metrics(const Call& call, const TableBucketMetricsConfiguration& in) {
    return switch_metrics(call, in, false);
}

json tag_resource(const Call& call, const TagResource& in) {
    return on_resource_tags(call, in.resource_arn, [&](std::map<std::string, std::string>& held) {
        // Given tags are merged into those held, and a key that is already there gets the new
        // value.
        for (auto& [key, value] : tags(in.tags)) held[key] = std::move(value);
        // The limit applies to the merged set, so replacing a held key does not count twice.
        // Throwing here drops the edited copy, and no tag of the call is kept.
        if (held.size() > tag_limits.most_tags) throw bad_request();
        return empty_reply();
    });
}

json untag_resource(const Call& call, const UntagResource& in) {
    return on_resource_tags(call, in.resource_arn, [&](std::map<std::string, std::string>& held) {
        if (!in.tag_keys) throw bad_request();
        // Keys the resource does not have are passed over without an error.
        for (const auto& key : *in.tag_keys) held.erase(key);
        return empty_reply();
    });
}

json list_tags_for_resource(const Call& call, const ListTagsForResource& in) {
    return on_resource_tags(call, in.resource_arn, [](std::map<std::string, std::string>& held) {
        json out = json::object();
        // Only reads the copy it is given, so listing tags leaves the catalog and its revision
        // unchanged.
        for (const auto& [key, value] : held) out[key] = value;
        return json::object({{"tags", std::move(out)}});
    });
}

bool bucket_name(std::string_view name) {
    // Comes first because front and back below need a name that is not empty.
    if (name.size() < 3 || name.size() > 63) return false;
    const auto letter_or_digit = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    for (const char c : name) {
        if (!letter_or_digit(c) && c != '-') return false;
    }
    // Hyphens may stand only inside: "a-b" passes, "-ab" and "ab-" do not.
    return letter_or_digit(name.front()) && letter_or_digit(name.back());
}

}  // namespace quoravin::services::s3tables
