/*
 * Assembles the Linux microphone: a MicrophoneStream that owns its PulseAudio capture and gets a
 * serial queue, the main queue and a factory, so that a UDP connection is made only when the
 * factory is called.
 */
#include "platform/linux/system_microphone.h"

#include "audio/microphone_stream.h"
#include "platform/linux/pulse_capture.h"
#include "platform/qt/qt_main_queue.h"
#include "platform/qt/qt_serial_queue.h"
#include "platform/qt/qt_udp_connection.h"

namespace ondrevo {

std::unique_ptr<Microphone> makeSystemMicrophone()
{
    return std::make_unique<MicrophoneStream>(
        std::make_unique<PulseCapture>(), std::make_shared<QtSerialQueue>("Ondrevo.microphone"),
        [](const std::string& host, std::uint16_t remotePort, std::uint16_t localPort) {
            return std::make_unique<QtUdpConnection>(host, remotePort, localPort);
        },
        std::make_shared<QtMainQueue>());
}

} // namespace ondrevo
