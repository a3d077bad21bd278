// The types that the Lambda service's headers and the Lambda routes' headers name without
// needing their definitions, declared once here instead of in each header. Declarations only.
#pragma once

namespace quoravin::clients::net {
class FreePorts;
}
namespace quoravin::clients::probe {
class PortProbe;
}
namespace quoravin::clients::timer {
class Timer;
}
namespace quoravin::services::background {
class Background;
}
namespace quoravin::services::clock {
class Clock;
}
namespace quoravin::services::ids {
class IdSource;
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
