// The operations the ACM endpoint answers. The operation inventory of the registry is generated
// from this list (scripts/operation_inventory.py), so it changes with the endpoint.
#pragma once

#include <array>
#include <string_view>

namespace quoravin::routes::acm::operations {

inline constexpr std::string_view service = "acm";
inline constexpr std::array names{std::string_view("RequestCertificate"),
                                  std::string_view("DescribeCertificate"),
                                  std::string_view("GetCertificate"),
                                  std::string_view("ListCertificates"),
                                  std::string_view("RenewCertificate"),
                                  std::string_view("DeleteCertificate"),
                                  std::string_view("ListTagsForCertificate"),
                                  std::string_view("AddTagsToCertificate"),
                                  std::string_view("RemoveTagsFromCertificate"),
                                  std::string_view("UpdateCertificateOptions"),
                                  std::string_view("ImportCertificate"),
                                  std::string_view("ExportCertificate")};

}  // namespace quoravin::routes::acm::operations
