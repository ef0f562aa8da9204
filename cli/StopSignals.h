#pragma once
// The system's requests to stop (Ctrl+C, the end of the terminal or the
// session) go to the stop request, which defers them while the update runs.

#include "StopRequest.h"

namespace quarn {

void CatchStopSignals(CStopRequest& stop);

} // namespace quarn
