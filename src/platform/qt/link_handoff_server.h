#pragma once

#include "link/handoff_message.h"

#include <QLocalServer>
#include <QString>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace ondrevo {

// The running instance's end of the hand-off: a local socket server that takes one message
// from each client (see link/handoff_message.h), answers it, and passes what it carries on.
// Clients of another user, malformed or oversized messages and clients that do not finish
// within the timeout are dropped without a word, and nothing is passed on for them. A
// client past the limit of simultaneous ones is answered busy at once and let go, so that
// it can come back. Main thread only; the delivery runs there too.
class LinkHandoffServer {
public:
    // Called once for each complete message, with its links in order (maybe none) and the
    // sender's activation token (maybe empty).
    using Delivery = std::function<void(Handover handover)>;

    static constexpr std::chrono::milliseconds defaultClientTimeout{3000};
    static constexpr int maxClients = 8;

    LinkHandoffServer(QString socketPath, Delivery deliver,
                      std::chrono::milliseconds clientTimeout = defaultClientTimeout);
    ~LinkHandoffServer();
    LinkHandoffServer(const LinkHandoffServer&) = delete;
    LinkHandoffServer& operator=(const LinkHandoffServer&) = delete;

    // Removes a socket file left at the path and listens there. Only the holder of the
    // instance lock may call this, so the file removed can only be a stale one.
    bool listen();

private:
    void acceptPending();
    void serve(QLocalSocket* client);

    QString socketPath_;
    Delivery deliver_;
    std::chrono::milliseconds clientTimeout_;
    QLocalServer server_;
    int clients_ = 0;
};

} // namespace ondrevo
