#pragma once

#include <functional>
#include <memory>
#include <string>

namespace ondrevo {

// One microphone stream to one remote host. Constructing one starts nothing. All three
// operations run on the main thread.
class Microphone {
public:
    using FailureCallback = std::function<void(const std::string& description)>;

    virtual ~Microphone() = default;

    // Starts capture and sending to `host`, or throws an ondrevo::Error whose what() is a
    // sentence fit for the status line ("No microphone is available." when there is no
    // usable input, "Tailscale does not reach …" when the tailnet does not). After a throw
    // nothing of this stream keeps running. `onFailure` is called on the main thread, at most
    // once, when the stream's connection fails (the tailnet gone for good among the causes)
    // or its capture ends on its own (the audio server went away); the stream's owner then
    // calls stop(). Called at most once per object.
    virtual void start(const std::string& host, FailureCallback onFailure) = 0;

    // Stops capture and sending and releases the connection; once it returns no further
    // datagram leaves and onFailure is not called because of it. Never fails. Waits for the
    // stream's work thread, so it must not be called from there.
    virtual void stop() = 0;
};

// Makes a new, idle stream; each stream is started at most once.
using MicrophoneFactory = std::function<std::unique_ptr<Microphone>()>;

} // namespace ondrevo
