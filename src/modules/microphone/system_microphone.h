#pragma once

#include "audio/microphone.h"

#include <memory>

namespace ondrevo {

// A real stream: capture from the audio server's default source (natively from PipeWire
// when its daemon answers, through libpulse otherwise), conversion to 48 kHz mono 16-bit, and RTP
// over a UDP socket from local port 5004 to port 5004 of the host, sent on a work thread named
// "Ondrevo.microphone".
//
// Call on the main thread, which must run a Qt event loop (a QCoreApplication or
// QApplication exists and exec() runs, or the test spins it): the failure callback given to
// start() is delivered through that loop.
std::unique_ptr<Microphone> makeSystemMicrophone();

} // namespace ondrevo
