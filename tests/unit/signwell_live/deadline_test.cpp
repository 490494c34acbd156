// The sign-in service client's two limits before a response head: 4 s to make
// the connection (TLS handshake included) and 8 s for the head, counted from
// the start of the request, connection time included. A relay in front of the
// world server's TLS port holds each new connection for a while before it
// passes any byte on, so the handshake takes that long.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/world_server.h"

#include "config/settings.h"
#include "signwell/src/net/service.h"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr int kWorldTlsPort = 443;
// The client's text for a head that did not come within the head deadline.
const char kHeadTimedOut[] = "timed out waiting for the response";

class HoldingRelay {
public:
    explicit HoldingRelay(std::chrono::milliseconds hold) : m_hold(hold) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(0);
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listen, 16) != 0)
            return;
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_accepter = std::thread([this] { accept_loop(); });
    }
    ~HoldingRelay() {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_accepter.joinable()) m_accepter.join();
        for (auto& t : m_relays) t.join();
        if (m_listen >= 0) ::close(m_listen);
    }

    int port() const { return m_port; }

private:
    static sockaddr_in loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    bool stopping() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_stop;
    }

    void accept_loop() {
        while (!stopping()) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1) continue;
            int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) m_relays.emplace_back([this, client] { relay(client); });
        }
    }

    void relay(int client) {
        {
            std::unique_lock<std::mutex> hold(m_mutex);
            m_wake.wait_for(hold, m_hold, [this] { return m_stop; });
        }
        int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(kWorldTlsPort);
        if (server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            char buf[16384];
            bool open = true;
            while (open && !stopping()) {
                if (::poll(p, 2, 100) <= 0) continue;
                for (int i = 0; i < 2 && open; ++i) {
                    if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    ssize_t n = ::read(p[i].fd, buf, sizeof buf);
                    open = n > 0 && ::write(p[1 - i].fd, buf, static_cast<size_t>(n)) == n;
                }
            }
        }
        if (server >= 0) ::close(server);
        ::close(client);
    }

    std::chrono::milliseconds m_hold;
    int m_listen = -1;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_accepter;
    std::vector<std::thread> m_relays;  // only the accepter adds, before it is joined
};

TEST(ServiceDeadlines, ConnectLimitAndHeadDeadlineFromTheRequestStart) {
    enum class Want { Response, ConnectTimeOut, HeadTimeOut };
    struct Row {
        const char* name;
        std::chrono::milliseconds hold;  // how long the handshake is held up
        double answer_delay;             // seconds the server waits before the head
        Want want;
    };
    const Row rows[] = {
        // Past the 4 s connect limit, well before the 8 s head deadline: the
        // connection limit ends it, not the head deadline.
        {"handshake held 6 s", 6000ms, 0, Want::ConnectTimeOut},
        {"handshake held 3 s", 3000ms, 0, Want::Response},
        // 3 s to connect and 6 s for the answer: 9 s after the request's start.
        {"handshake held 3 s, answer after 6 s", 3000ms, 6, Want::HeadTimeOut},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        json fields = {{"json", {{"ok", 1}}}};
        if (row.answer_delay > 0) fields["delay"] = row.answer_delay;
        world::set_routes(json::array({world::route("/api/deadline", fields)}));
        HoldingRelay relay(row.hold);
        ASSERT_NE(relay.port(), 0);
        auto client = signwell::http_client();
        auto r = client->post({.url = "https://" + std::string(settings::kPanelHost) + ":" +
                                      std::to_string(relay.port()) + "/api/deadline",
                               .body = "{}"});
        if (row.want == Want::Response) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(r->status, 200);
        } else if (row.want == Want::HeadTimeOut) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, kHeadTimedOut);
        } else {
            // libcurl's own time-out text, not the head deadline's.
            ASSERT_FALSE(r);
            EXPECT_NE(r.error().message, kHeadTimedOut);
            EXPECT_NE(r.error().message.find("imeout"), std::string::npos) << r.error().message;
        }
    }
    world::set_routes(json::array());
}

}  // namespace
