// The types that the S3 Control service's headers and its routes' headers name without needing
// their definitions, declared once here instead of in each header. Declarations only.
#pragma once

namespace quoravin::services::background {
class Background;
}
namespace quoravin::services::invocation {
class BatchObjects;
class OutpostsStorage;
}  // namespace quoravin::services::invocation
namespace quoravin::services::loops {
class Pace;
}
namespace quoravin::services::s3control {
class ControlComponents;
class S3Control;
class Shared;
}  // namespace quoravin::services::s3control
