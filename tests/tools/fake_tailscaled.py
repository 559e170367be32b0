#!/usr/bin/python3
"""A stand-in for tailscaled's local API, for tests that must hear Tailscale's own word.

    fake_tailscaled.py SOCKET STATE HOST READY

Serves HTTP/1.1 on the unix socket SOCKET, as tailscaled does on its own: GET
/localapi/v0/status answers ipnstate.Status as tailscaled's Go code marshals it, and any
request whose Host is not "local-tailscaled.sock" (or empty), or that carries an Origin or a
Referer, is refused with 403 "invalid localapi request". What it says is read from the file
STATE at each request, so that a test changes it while a client runs: a line

    SCENARIO [DELAY]

where DELAY (seconds) holds the answer back, as a tailscaled that hangs would, and SCENARIO
is one of

    running          Running, TUN, HOST's peer online
    needs-login      NeedsLogin (no peers, as when logged out)
    stopped          Stopped
    needs-machine-auth
    no-state         NoState
    starting         Starting
    no-tun           Running in userspace networking (TUN false), the peer online
    not-on-tailnet   Running; only a peer whose address begins like HOST's
    offline          Running; HOST's peer offline, last seen 12 and a half minutes ago
    offline-never-seen
                     the same with LastSeen Go's zero time
    expired          Running; HOST's peer with an expired key, offline, seen 3 hours ago

READY is made once the socket listens.
"""
import datetime
import http.server
import json
import os
import socketserver
import sys
import time

ZERO_TIME = "0001-01-01T00:00:00Z"
LOCAL_API_HOST = "local-tailscaled.sock"


def go_time(moment):
    # RFC 3339 with nanoseconds, as Go's encoding/json writes a time.Time.
    return moment.strftime("%Y-%m-%dT%H:%M:%S.%f000Z")


def peer(key, address, host_name, online=True, expired=False, last_seen=ZERO_TIME):
    entry = {
        "ID": "n" + key + "CNTRL",
        "PublicKey": "nodekey:" + key,
        "HostName": host_name,
        "DNSName": host_name + ".tail1234.ts.net.",
        "OS": "linux",
        "UserID": 1,
        "TailscaleIPs": [address, "fd7a:115c:a1e0::" + address.rsplit(".", 1)[1]],
        "AllowedIPs": [address + "/32"],
        "Addrs": None,
        "CurAddr": "",
        "Relay": "fra",
        "RxBytes": 0,
        "TxBytes": 0,
        "Created": "2024-11-02T09:13:51.123456789Z",
        "LastWrite": ZERO_TIME,
        "LastSeen": last_seen,
        "LastHandshake": ZERO_TIME,
        "Online": online,
        "ExitNode": False,
        "ExitNodeOption": False,
        "Active": False,
        "PeerAPIURL": None,
        "InNetworkMap": True,
        "InMagicSock": True,
        "InEngine": False,
    }
    if expired:
        entry["Expired"] = True
    return entry


def status(scenario, host):
    now = datetime.datetime.now(datetime.timezone.utc)
    backends = {
        "needs-login": "NeedsLogin",
        "stopped": "Stopped",
        "needs-machine-auth": "NeedsMachineAuth",
        "no-state": "NoState",
        "starting": "Starting",
    }
    peers = None
    backend = backends.get(scenario, "Running")
    if backend == "Running":
        if scenario in ("running", "no-tun"):
            computer = peer("2222", host, "cloud-computer")
        elif scenario == "not-on-tailnet":
            computer = peer("2222", host + "0", "elsewhere")
        elif scenario == "offline":
            computer = peer("2222", host, "cloud-computer", online=False,
                            last_seen=go_time(now - datetime.timedelta(minutes=12, seconds=30)))
        elif scenario == "offline-never-seen":
            computer = peer("2222", host, "cloud-computer", online=False)
        elif scenario == "expired":
            computer = peer("2222", host, "cloud-computer", online=False, expired=True,
                            last_seen=go_time(now - datetime.timedelta(hours=3)))
        else:
            raise ValueError("unknown scenario " + scenario)
        peers = {"nodekey:2222": computer,
                 "nodekey:3333": peer("3333", "100.64.0.9", "phone")}
    return {
        "Version": "1.80.2-t0123456789-gabcdef012",
        "TUN": scenario != "no-tun" and backend == "Running",
        "BackendState": backend,
        "HaveNodeKey": backend != "NeedsLogin",
        "AuthURL": "",
        "TailscaleIPs": ["100.100.0.1"] if backend == "Running" else None,
        "Self": peer("1111", "100.100.0.1", "laptop"),
        "Health": [],
        "MagicDNSSuffix": "tail1234.ts.net",
        "CurrentTailnet": None,
        "CertDomains": None,
        "Peer": peers,
        "User": None,
        "ClientVersion": None,
    }


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "tailscaled"

    def log_message(self, *args):
        pass

    def reply(self, code, body, content_type="text/plain; charset=utf-8"):
        data = body.encode()
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if (self.headers.get("Host", "") not in ("", LOCAL_API_HOST)
                or self.headers.get("Origin") or self.headers.get("Referer")):
            self.reply(403, "invalid localapi request\n")
            return
        if self.path != "/localapi/v0/status":
            self.reply(404, "404 page not found\n")
            return
        with open(self.server.state_file, encoding="utf-8") as state:
            words = state.read().split()
        if len(words) > 1:
            time.sleep(float(words[1]))
        self.reply(200, json.dumps(status(words[0], self.server.host), indent="\t"),
                   "application/json")

    def address_string(self):
        return "local"


class Server(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True


def main():
    socket_path, state_file, host, ready = sys.argv[1:5]
    if os.path.exists(socket_path):
        os.unlink(socket_path)
    server = Server(socket_path, Handler)
    os.chmod(socket_path, 0o666)
    server.state_file = state_file
    server.host = host
    open(ready, "w", encoding="utf-8").close()
    server.serve_forever()


if __name__ == "__main__":
    main()
