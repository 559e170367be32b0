#!/usr/bin/python3
"""A stand-in for Tailscale's data path: a real tun device, carried to another namespace.

    tailnet_forwarder.py NAME SOCKET listen|connect READY

Makes the tun device NAME (no packet information) in the namespace it runs in, then carries
every packet between it and a SOCK_SEQPACKET unix socket at SOCKET, one packet to one
message: a unix socket crosses network namespaces, so two forwarders, one in each, join
their tun devices. "listen" serves SOCKET and takes one peer after another (the peer's
namespace is where Tailscale is restarted); "connect" joins it and ends when the peer does.
READY is made once the device exists. The device goes with the process, as Tailscale's goes
with tailscaled.
"""
import errno
import fcntl
import os
import select
import socket
import struct
import sys
import time

TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000


def pump(tun, peer):
    while True:
        readable, _, _ = select.select([tun, peer], [], [])
        if tun in readable:
            packet = os.read(tun, 65535)
            try:
                peer.send(packet)
            except OSError:
                return
        if peer in readable:
            packet = peer.recv(65535)
            if not packet:
                return
            try:
                os.write(tun, packet)
            except OSError as error:
                # A device that is down takes nothing; the packet is lost, as on a real link.
                if error.errno not in (errno.EIO, errno.EINVAL):
                    raise


def main():
    name, path, mode, ready = sys.argv[1:5]
    tun = os.open("/dev/net/tun", os.O_RDWR | os.O_CLOEXEC)
    fcntl.ioctl(tun, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TUN | IFF_NO_PI))
    if mode == "listen":
        server = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        server.bind(path)
        server.listen(1)
        open(ready, "w").close()
        while True:
            peer, _ = server.accept()
            pump(tun, peer)
            peer.close()
    deadline = time.monotonic() + 10
    peer = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    while True:
        try:
            peer.connect(path)
            break
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.02)
    open(ready, "w").close()
    pump(tun, peer)


if __name__ == "__main__":
    main()
