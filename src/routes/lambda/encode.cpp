/*
 * Turns function and alias records into the JSON of the replies. Both public configuration
 * functions end in `configuration_at` and differ just in the ARN they hand it, so a field added
 * there shows up in single replies and listings alike. Nothing here keeps state.
 */
#include "routes/lambda/encode.hpp"

#include <fmt/format.h>

#include <chrono>

namespace quoravin::routes::lambda::encode {

using nlohmann::json;

std::string last_modified(models::lambda::Instant instant) {
    // Flooring, unlike a cast, also holds before the epoch: one millisecond before it gives the
    // day 1969-12-31 and the time 23:59:59.999, where truncation toward zero would leave a
    // negative time of day.
    const auto millis = std::chrono::floor<std::chrono::milliseconds>(instant);
    const auto day = std::chrono::floor<std::chrono::days>(millis);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss time(millis - day);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}+0000", int(date.year()),
                       unsigned(date.month()), unsigned(date.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count(),
                       time.subseconds().count());
}

json configuration(const models::lambda::LambdaFunction& function) {
    // `function.arn` carries no version, so a record of version "3" has ":3" appended, while the
    // latest one goes out with the ARN as stored.
    if (function.version == models::lambda::latest_version) {
        return configuration_at(function, function.arn);
    }
    return version_configuration(function);
}

json version_configuration(const models::lambda::LambdaFunction& function) {
    return configuration_at(function, function.arn + ":" + function.version);
}

json alias(const models::lambda::Alias& alias) {
    return json{{"AliasArn", alias.arn},
                {"Description", alias.description},
                {"FunctionVersion", alias.function_version},
                {"Name", alias.name},
                {"RevisionId", alias.revision_id}};
}

json configuration_at(const models::lambda::LambdaFunction& function, std::string_view arn) {
    json document = json::object();
    document["FunctionName"] = function.name;
    document["FunctionArn"] = arn;
    document["Role"] = function.role;
    // Stays 0 for an image, whose record supplies just a digest here.
    std::uint64_t code_size = 0;
    std::string code_sha256;
    std::string package_type;
    if (const auto* zip = std::get_if<models::lambda::ZipPackage>(&function.code)) {
        code_size = zip->code_size;
        code_sha256 = zip->code_sha256;
        package_type = "Zip";
    } else {
        // `std::get` throws when the variant holds neither kind, so a third kind of package needs
        // its own branch.
        code_sha256 = std::get<models::lambda::ImagePackage>(function.code).code_sha256;
        package_type = "Image";
    }
    document["CodeSize"] = code_size;
    document["Description"] = function.description;
    document["Timeout"] = function.timeout;
    document["MemorySize"] = function.memory_size;
    document["LastModified"] = last_modified(function.last_modified);
    document["CodeSha256"] = code_sha256;
    document["Version"] = function.version;
    // A fixed value, as are the state, update status, architecture, storage size and log format
    // below: none is read from the function.
    document["TracingConfig"] = json{{"Mode", "PassThrough"}};
    document["RevisionId"] = function.revision_id;
    document["State"] = "Active";
    document["LastUpdateStatus"] = "Successful";
    document["PackageType"] = package_type;
    document["Architectures"] = json::array({"x86_64"});
    document["EphemeralStorage"] = json{{"Size", 512}};
    document["LoggingConfig"] =
        json{{"LogFormat", "Text"}, {"LogGroup", "/aws/lambda/" + function.name}};
    // Absent members are left out rather than written as null; an empty environment is treated the
    // same way.
    if (function.runtime) document["Runtime"] = *function.runtime;
    if (function.handler) document["Handler"] = *function.handler;
    if (!function.environment.empty()) {
        document["Environment"] = json{{"Variables", function.environment}};
    }
    return document;
}

}  // namespace quoravin::routes::lambda::encode
