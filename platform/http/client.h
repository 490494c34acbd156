#pragma once
// A small blocking HTTPS client.
//
//   auto client = http::Client::create({.user_agent = "Example/1.0",
//                                       .connect_timeout = std::chrono::seconds(4)});
//   auto reply = (*client)->post({.url = "https://example.test/api",
//                                 .headers = {{"Content-Type", "application/json"}},
//                                 .body = "{}"});
//   if (reply && reply->body_read) use(reply->status, reply->body);
//
// Deadlines: the connection must be made within `connect_timeout`; the whole
// response head must arrive within `head_timeout` of the start of the request;
// the body then has `body_timeout` of its own, counted from the end of the head.
// A request may also bound the size of the body it reads: the transfer stops at
// the first byte over the bound, and the body counts as not read.
// One client keeps its connection open between calls when the server allows it.
// The trust store is SSL_CERT_FILE and/or SSL_CERT_DIR when either is set, else
// libcurl's default bundle; it is loaded once per process.
// A client is used by one thread at a time.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"

namespace http {

struct Header {
    std::string name;
    std::string value;
    // A sensitive value (a credential) never appears in an error text or a log.
    bool sensitive = false;
};

struct ClientOptions {
    std::string user_agent;                           // empty: no User-Agent header
    std::chrono::milliseconds connect_timeout{0};     // 0: libcurl's default
    std::chrono::milliseconds head_timeout{30000};
    std::chrono::milliseconds body_timeout{30000};
};

enum class BodyMode {
    Read,           // read the body whatever the status
    ReadOnSuccess,  // read it only for a status from 200 to 299
    Skip,           // never read it: the call ends with the head
};

struct Request {
    std::string url;
    std::vector<Header> headers;
    std::string body;
    BodyMode body_mode = BodyMode::Read;
    // The most bytes of body that are read; 0: no bound. A longer body ends the
    // transfer as its bytes arrive and gives `body_error`.
    size_t max_body_bytes = 0;
};

struct Response {
    long status = 0;
    bool body_read = false;             // true when `body` holds the whole body
    std::string body;
    std::optional<std::string> body_error;  // why the body could not be read, if it was tried
};

// True when `value` can go out as a header value: no control character other
// than horizontal tab, and no 0x7F.
bool is_valid_header_value(std::string_view value);

// Where the trust store's certificates come from: the values of SSL_CERT_FILE
// and SSL_CERT_DIR (empty: unset or empty).
struct TrustSources {
    std::string file;
    std::string dir;
};

// Both variables, read from the environment by the calling thread.
TrustSources trust_sources_from_environment();

// libcurl's process-wide initialisation, with the TLS library's: it reads the
// environment (the TLS library's configuration file, libcurl's key log file),
// so a program whose other threads use the client calls it on the main thread
// first. Done at the first use otherwise; any number of calls.
void init_library();

// Does ahead of time, on the calling thread, the local set-up that the first
// HTTPS connection of a process would otherwise pay for: libcurl's global
// initialisation, the trust store, and the TLS library's tables for a client
// hello. No connection is made. Any thread, any number of calls.
void prepare_tls();

// The same with the trust store's sources given, so that the environment is
// not read: for a thread that runs while the main thread may change it. The
// store is built once per process, from the sources of the first call that
// builds it (given here, or read by `prepare_tls` or the first connection).
void prepare_tls(const TrustSources& sources);

class Client {
public:
    // Fails only when libcurl cannot give a handle or refuses an option.
    static base::Result<std::unique_ptr<Client>> create(const ClientOptions& options);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends a POST. An error means no response head was received (no connection,
    // TLS failure, time-out, or a request that could not be built).
    base::Result<Response> post(const Request& request);

    const ClientOptions& options() const { return m_options; }

    // How many connections this client has opened so far (a reused one counts once).
    long connections_opened() const;

private:
    struct Handles;
    explicit Client(const ClientOptions& options, std::unique_ptr<Handles> handles);
    ClientOptions m_options;
    std::unique_ptr<Handles> m_handles;
};

}  // namespace http
