// CustomerKey: the 32 bytes of an SSE-C key and the base64 of their MD5, read from the three
// customer headers of a request. The key bytes live only in a fixed buffer that is overwritten
// with zeros when the value goes. A value of one request, not shared between threads.
#pragma once

#include <string>

#include "models/kms/data_key.hpp"
#include "models/s3/records.hpp"

namespace quoravin::services::s3::encryption {

struct CustomerKey {
    models::kms::SecretBytes key;
    std::string md5;  // standard base64 (padded) of the key's MD5 digest
};

// Reads and checks the headers beginning "x-amz-server-side-encryption-customer-". Throws
// "InvalidRequest" (400): "Unsupported customer encryption header" for another name under that
// prefix, "SSE-C requires AES256" (also when no customer header is there), "Customer key
// required", "Invalid customer key" for a key that is not canonical base64, and "Invalid
// customer key or MD5" for a key of another length than 32 bytes or an MD5 header that is
// missing or names other bytes.
CustomerKey customer_key(const models::s3::Headers& headers);

}  // namespace quoravin::services::s3::encryption
