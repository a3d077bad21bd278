// The types that the S3 Tables service's headers and its routes' headers name without needing
// their definitions, declared once here instead of in each header. Declarations only.
#pragma once

namespace quoravin::services::background {
class Background;
}
namespace quoravin::services::s3tables {
class TableStore;
}
