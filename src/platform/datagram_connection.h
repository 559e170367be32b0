#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace ondrevo {

// Where finished datagrams go.
class DatagramSink {
public:
    virtual ~DatagramSink() = default;
    // Sends `datagram` as exactly one datagram, in call order, without waiting for it to
    // leave. A send that fails is dropped silently; the bytes are not kept.
    virtual void send(std::span<const std::uint8_t> datagram) = 0;
};

// A connected UDP endpoint with a required local port. Made, used and destroyed on one
// thread, the stream's work thread; every call and callback happens there.
class DatagramConnection : public DatagramSink {
public:
    using FailureHandler = std::function<void(const std::string& description)>;

    // Binds the local port and connects to the remote host and port. When either fails (the
    // port is taken, the network is unreachable) the connection is in its failed state and
    // `onFailed` is called once, now or later, with the platform's own text. A later failed
    // send is not such a failure; a connection held to the tailnet also fails, with a
    // sentence of its own, when the tailnet stays away.
    virtual void start(FailureHandler onFailed) = 0;
    // Ends the connection; `onFailed` is never called afterwards.
    virtual void cancel() = 0;
};

// Makes a connection to `host` (an address as text, unchanged) on `remotePort` from
// `localPort` on any local IPv4 address. Called on the work thread.
using DatagramConnectionFactory = std::function<std::unique_ptr<DatagramConnection>(
    const std::string& host, std::uint16_t remotePort, std::uint16_t localPort)>;

} // namespace ondrevo
