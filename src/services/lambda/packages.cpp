#include "services/lambda/packages.hpp"

#include <zip.h>

#include <spdlog/spdlog.h>

#include <array>

#include "clients/client_error.hpp"
#include "models/base64.hpp"
#include "models/digest.hpp"
#include "services/lambda/errors.hpp"

namespace quoravin::services::lambda::packages {

namespace fs = std::filesystem;
using models::lambda::FunctionCode;

namespace {

AwsError unreadable_archive() {
    return errors::invalid_parameter(
        "Could not unzip uploaded file. Please check your file, then try to upload again.");
}

// A failure of the code store as the caller sees it. The store's text names directories of
// this host, so it goes to the log and the reply names only the step.
AwsError store_failure(std::string_view step, const clients::ClientError& failure) {
    spdlog::warn("Lambda code store failed step={} error={}", step, failure.what());
    return AwsError::internal("Cannot " + std::string(step) + " the function's code");
}

// The sum of the entries' sizes as the central directory states them; throws when the archive
// does not open or holds no entry.
std::uint64_t unzipped_size(std::string_view bytes) {
    if (bytes.empty()) throw unreadable_archive();
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (archive == nullptr) {
        if (source) zip_source_free(source);
        throw unreadable_archive();
    }
    std::unique_ptr<zip_t, void (*)(zip_t*)> owned(archive, zip_discard);
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count <= 0) throw unreadable_archive();
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0) {
            throw unreadable_archive();
        }
        if (stat.valid & ZIP_STAT_SIZE) {
            total += stat.size;
            if (total > max_unzipped_size) break;
        }
    }
    return total;
}

}  // namespace

std::string code_sha256(std::string_view bytes) {
    return models::base64::encode(models::digest::of(models::digest::Algorithm::sha256, bytes));
}

AwsError missing_image(const AwsError& error, std::string_view image_uri) {
    if (error.code != "RepositoryNotFoundException" && error.code != "ImageNotFoundException") {
        return error;
    }
    return errors::invalid_parameter("Source image " + std::string(image_uri) +
                                     " does not exist. Provide a valid source image.");
}

Packages::Packages(fs::path root, std::shared_ptr<clients::code_store::CodeStore> store,
                   services::images::ImageResolutionHandle images)
    : root_(std::move(root)), store_(std::move(store)), images_(std::move(images)) {}

void Packages::check(const FunctionCode& code) const {
    if (const auto* zip = std::get_if<models::lambda::ZipCode>(&code)) {
        if (unzipped_size(zip->bytes) > max_unzipped_size) {
            throw errors::invalid_parameter("Unzipped size must be smaller than " +
                                            std::to_string(max_unzipped_size) + " bytes");
        }
        return;
    }
    const auto& uri = std::get<models::lambda::ImageCode>(code).image_uri;
    if (uri.find_first_not_of(" \t\n\v\f\r") == std::string::npos) {
        throw errors::invalid_parameter("ImageUri must not be empty.");
    }
}

models::lambda::CodePackage Packages::store(std::string_view region, std::string_view name,
                                            std::string_view revision,
                                            const FunctionCode& code) const {
    const auto* zip = std::get_if<models::lambda::ZipCode>(&code);
    if (zip == nullptr) {
        const auto& uri = std::get<models::lambda::ImageCode>(code).image_uri;
        if (!images_) throw errors::not_implemented("Lambda image packages need an image registry");
        std::string resolved;
        try {
            // Pinned: a later push of the tag leaves what this function runs as it is.
            resolved = images_->pin(uri);
        } catch (const AwsError& error) {
            throw missing_image(error, uri);
        }
        auto digest = models::digest::sha256_hex(resolved);
        return models::lambda::ImagePackage{uri, std::move(resolved), std::move(digest)};
    }
    const auto directory = root_ / std::string(region) / std::string(name) / std::string(revision);
    try {
        store_->unpack(zip->bytes, directory);
    } catch (const clients::ClientError& failure) {
        // A failed unpacking leaves nothing behind.
        try {
            store_->discard(directory);
        } catch (const clients::ClientError&) {
        }
        if (dynamic_cast<const clients::code_store::ArchiveFault*>(&failure) != nullptr) {
            spdlog::info("Lambda code not unpacked function={} error={}", name, failure.what());
            throw unreadable_archive();
        }
        throw store_failure("unpack", failure);
    }
    return models::lambda::ZipPackage{code_sha256(zip->bytes), directory.string(),
                                      zip->bytes.size()};
}

void Packages::release(const models::lambda::CodePackage& package,
                       const std::vector<models::lambda::CodePackage>& keep) const {
    const auto* zip = std::get_if<models::lambda::ZipPackage>(&package);
    if (zip == nullptr) return;
    for (const auto& other : keep) {
        const auto* kept = std::get_if<models::lambda::ZipPackage>(&other);
        if (kept && kept->code_size == zip->code_size && kept->code_sha256 == zip->code_sha256 &&
            fs::path(kept->directory).lexically_normal() ==
                fs::path(zip->directory).lexically_normal()) {
            return;
        }
    }
    try {
        store_->discard(zip->directory);
    } catch (const clients::ClientError& failure) {
        throw store_failure("remove", failure);
    }
}

void Packages::release_all(std::string_view region, std::string_view name) const {
    try {
        store_->discard(root_ / std::string(region) / std::string(name));
    } catch (const clients::ClientError& failure) {
        throw store_failure("remove", failure);
    }
}

void Packages::clear() const { store_->discard(root_); }

}  // namespace quoravin::services::lambda::packages
