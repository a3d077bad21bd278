// What the import tests share: an object reader over a map of keys to bodies that holds the one
// bucket "imp" and answers NoSuchBucket for any other, as S3 does. Not for sharing between
// threads.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "services/invocation/objects.hpp"

namespace quoravin::services::dynamodb::imports::import_test {

class BucketObjects final : public invocation::ObjectReader {
  public:
    std::map<std::string, std::string> objects;

    std::string get(std::string_view bucket, std::string_view key) const override {
        known(bucket);
        return objects.at(std::string(key));
    }
    std::vector<std::string> keys(std::string_view bucket, std::string_view prefix) const override {
        known(bucket);
        std::vector<std::string> out;
        for (const auto& [key, body] : objects)
            if (key.starts_with(prefix)) out.push_back(key);
        return out;
    }

  private:
    static void known(std::string_view bucket) {
        if (bucket != "imp") throw AwsError("NoSuchBucket", "The specified bucket does not exist", 404);
    }
};

}  // namespace quoravin::services::dynamodb::imports::import_test
