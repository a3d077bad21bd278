// Packages: turns the code of a CreateFunction request into the package a function holds. A zip
// archive is unpacked into its own directory, root/region/function/revision, through the code
// store; nothing else is kept. Holds no state of its own; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "clients/code_store.hpp"
#include "models/lambda/function.hpp"
#include "services/images/image_resolution.hpp"

namespace quoravin::services::lambda::packages {

// The most bytes an archive's entries may hold together once unpacked.
inline constexpr std::uint64_t max_unzipped_size = 262'144'000;

// The standard base64 of the bytes' SHA-256 digest.
std::string code_sha256(std::string_view bytes);
// The resolution's error as CreateFunction reports it: a missing repository, tag or digest
// names the image.
AwsError missing_image(const AwsError& error, std::string_view image_uri);

class Packages {
  public:
    // Without `images`, image code is refused ("NotImplemented", 501).
    Packages(std::filesystem::path root, std::shared_ptr<clients::code_store::CodeStore> store,
             services::images::ImageResolutionHandle images = nullptr);

    // The archive opens and its central directory sums to at most max_unzipped_size; an image
    // URI is not blank. Writes nothing. Throws "InvalidParameterValueException".
    void check(const models::lambda::FunctionCode& code) const;
    // Unpacks a zip archive below root/region/name/revision. Image code is resolved and pinned,
    // blocking, to the reference its containers run: the repository's reference with the digest
    // the tag names now (CodeSha256: the hex SHA-256 of that reference); a missing repository,
    // tag or digest is "InvalidParameterValueException" "Source image {uri} does not exist.
    // Provide a valid source image.", any other resolution error passes unchanged. An archive
    // whose content cannot be unpacked is refused as one
    // that does not open ("InvalidParameterValueException"); a failure of the host's files is
    // "InternalFailure" "Cannot unpack the function's code". No reply names a host path.
    models::lambda::CodePackage store(std::string_view region, std::string_view name,
                                      std::string_view revision,
                                      const models::lambda::FunctionCode& code) const;
    // Removes the package's directory unless a package of `keep` is the same stored code.
    // Failures here and in release_all are "InternalFailure" "Cannot remove the function's code".
    void release(const models::lambda::CodePackage& package,
                 const std::vector<models::lambda::CodePackage>& keep) const;
    // Removes every stored package of one function.
    void release_all(std::string_view region, std::string_view name) const;
    // Removes the whole code tree (nothing of it outlives the catalog, which is in memory).
    void clear() const;

    const std::filesystem::path& root() const { return root_; }

  private:
    std::filesystem::path root_;
    std::shared_ptr<clients::code_store::CodeStore> store_;
    services::images::ImageResolutionHandle images_;
};

}  // namespace quoravin::services::lambda::packages
