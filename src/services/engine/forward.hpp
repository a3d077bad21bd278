// The types a service on the logged-state engine names in its headers without needing their
// definitions — the change log and snapshot store its book is kept in, the background runner,
// the clock, the identifier source and the pace of its loops — declared once here instead of in
// each service's header. Declarations only.
#pragma once

namespace quoravin::clients::catalog {
class ChangeLog;
class SnapshotStore;
}  // namespace quoravin::clients::catalog
namespace quoravin::services::background {
class Background;
}
namespace quoravin::services::clock {
class Clock;
}
namespace quoravin::services::ids {
class IdSource;
}
namespace quoravin::services::loops {
class Pace;
}
