// The types that the Lambda service's headers and the Lambda routes' headers name without
// needing their definitions, declared once here instead of in each header (beside those of the
// engine, services/engine/forward.hpp). Declarations only.
#pragma once

#include "services/engine/forward.hpp"

namespace quoravin::clients::net {
class FreePorts;
}
namespace quoravin::clients::probe {
class PortProbe;
}
namespace quoravin::clients::timer {
class Timer;
}
namespace quoravin::services::invocation {
class FunctionInvocation;
class MessageQueues;
class ObjectReader;
class ObjectWriter;
class StreamSource;
}  // namespace quoravin::services::invocation
namespace quoravin::services::lambda {
class Lambda;
}
namespace quoravin::services::lambda::mappings {
class EventSourceMappings;
}
namespace quoravin::services::observability {
class Observability;
}
