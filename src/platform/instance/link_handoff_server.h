#pragma once

#include "link/handoff_message.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ondrevo {

// The running instance's end of the hand-off: a local socket server that takes one message
// from each client (see link/handoff_message.h), answers it, and passes what it carries on.
// Clients of another user, malformed or oversized messages and clients that do not finish
// within the timeout are dropped without a word, and nothing is passed on for them. A
// client past the limit of simultaneous ones is answered busy at once and let go, so that
// it can come back. Main thread only; the delivery runs there too.
//
// The socket is a plain Unix socket on the toolkit's event loop, without the toolkit's
// network library, which every launch would otherwise load and keep for this alone.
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
    class Client;

    void acceptPending();
    void serve(int socket);
    void read(Client& client);

    QString socketPath_;
    Delivery deliver_;
    std::chrono::milliseconds clientTimeout_;
    int listener_ = -1;
    std::unique_ptr<QSocketNotifier> incoming_;
    // The parent of every client being served; a client goes with deleteLater, since it is
    // done inside its own notifier's call.
    QObject clients_;
    int clientCount_ = 0;
    std::vector<char> buffer_;
};

} // namespace ondrevo
