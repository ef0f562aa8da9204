#pragma once
// How soon the monitor finds an ESC put on behind the box in REPAIR MODE with
// the ESC chosen: the real worker thread of a `CSession` waits for an ESC
// that is not there, at the window's cycle or at quarn-flash's pace, until an
// ESC whose application does not start is put on at a moment spread evenly
// over two cycles; the time runs from then until the ESC is identified.

#include "monitor/Session.h"

#include <vector>

namespace quarn::bench {

struct SEscReaction {
    bool ok = false;            // every ESC put on was identified
    std::vector<double> millis; // one per ESC, from put on to identified, in order
    double Median() const;
    double Min() const;
    double Max() const;
};

SEscReaction MeasureEscReaction(ECyclePace pace, int escs);

} // namespace quarn::bench
