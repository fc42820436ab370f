#pragma once
// Lets a failed assertion show a job's kind, state, phase or record status by its wire
// name rather than as raw bytes. Include it wherever a test compares them.
#include <ostream>

#include "core/wire_enums.h"

namespace dorvane {

inline void PrintTo(JobOp v, std::ostream* os) { *os << kJobOps.name(v); }
inline void PrintTo(JobState v, std::ostream* os) { *os << kJobStates.name(v); }
inline void PrintTo(JobPhase v, std::ostream* os) { *os << kJobPhases.name(v); }
inline void PrintTo(RecordStatus v, std::ostream* os) { *os << kRecordStatuses.name(v); }

}  // namespace dorvane
