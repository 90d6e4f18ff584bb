#pragma once
// A client connected to a peer that resets the connection as soon as the
// client's open has finished: a reset that came earlier would fail the open
// itself, not the receive or send that a test means to try.

#include "LoopbackPeers.h"
#include "net/IdTCPClient.h"

#include <atomic>

namespace testing_support {

struct ResettingPeer {
    // Opens the client; true once the peer has taken the connection and its
    // reset has arrived.
    bool Open() {
        client.Host = "127.0.0.1";
        client.Port = resetter.Port();
        client.OpenConnection();
        opened = true;
        if (!WaitFor([&] { return resetter.Accepted() == 1; }))
            return false;
        return WaitForHangUp(client.SocketHandle());
    }

    std::atomic<bool> opened{false};
    Target resetter{[this](Fd fd) {
        WaitFor([&] { return opened.load(); });
        ResetOnClose(fd);
    }};
    TIdTCPClient client;
};

} // namespace testing_support
