/*
 * Builds the error element by adding the code and then the message as text.
 */
#include "models/s3/error_document.hpp"

namespace quoravin::models::s3 {

XmlNode error_element(const AwsError& error) {
    XmlNode root("Error");
    root.add_text("Code", error.code).add_text("Message", error.message);
    return root;
}

}  // namespace quoravin::models::s3
