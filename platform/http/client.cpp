/*
 * Sends HTTP POST requests through libcurl and turns each outcome into a Response or an error.
 * create() sets the options that last for the client's life; post() adds those of one request,
 * drives the transfer in a poll loop and unhooks them again. During the loop libcurl calls
 * on_header and on_body, which record progress in a Transfer on post()'s stack. Clients share a
 * process-wide cache of name lookups and TLS sessions. One client's handles and error buffer serve
 * all its requests, so calls to post() on it must not overlap.
 */
#include "platform/http/client.h"

#include <curl/curl.h>
#if MC_HTTP_SHARED_TRUST_STORE
#include <openssl/err.h>
#include <openssl/ssl.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <mutex>

#if MC_HTTP_SHARED_TRUST_STORE
#include "platform/http/trust_store.h"
#endif

namespace http {

namespace {

using Clock = std::chrono::steady_clock;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One share handle for the process: TLS sessions and name lookups are reused
// between clients, so a second client resumes the session of the first.
class Share {
public:
    static CURLSH* get() {
        // Never destroyed: clients may still run on other threads while the process exits.
        static Share* share = new Share;
        return share->m_handle;
    }

private:
    Share() {
        m_handle = curl_share_init();
        // With no handle get() returns null, and create() then leaves the client without sharing.
        if (!m_handle) return;
        curl_share_setopt(m_handle, CURLSHOPT_LOCKFUNC, &Share::lock);
        curl_share_setopt(m_handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
        curl_share_setopt(m_handle, CURLSHOPT_USERDATA, this);
        curl_share_setopt(m_handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(m_handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    // The access kind is ignored, so readers take the mutex exclusively too.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Share*>(user)->mutex_for(data).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Share*>(user)->mutex_for(data).unlock();
    }
    std::mutex& mutex_for(curl_lock_data data) {
        size_t i = static_cast<size_t>(data);
        // An index outside the array falls back to the first mutex, which costs waiting but still
        // locks.
        return m_mutexes[i < kLocks ? i : 0];
    }
    static constexpr size_t kLocks = CURL_LOCK_DATA_LAST;
    CURLSH* m_handle = nullptr;
    std::mutex m_mutexes[kLocks];
};

#if MC_HTTP_SHARED_TRUST_STORE
// libcurl calls this for a new TLS context. The "set1" call takes its own reference, so freeing
// the context leaves the process's store alive. Without a store the connection fails here.
CURLcode use_shared_trust_store(CURL*, void* ssl_ctx, void*) {
    X509_STORE* store = internal::shared_trust_store();
    if (!store) return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
    return CURLE_OK;
}
#endif

// libcurl's own loading of the trust store: the environment's bundle or
// directory when set, else libcurl's defaults.
void use_curl_trust_store(CURL* e) {
    if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f) curl_easy_setopt(e, CURLOPT_CAINFO, f);
    if (const char* d = std::getenv("SSL_CERT_DIR"); d && *d) curl_easy_setopt(e, CURLOPT_CAPATH, d);
}

// Space, colon and line breaks are not in the set, so a header name cannot end early or start
// another line.
bool is_token_char(unsigned char c) {
    static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kExtra.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

TrustSources trust_sources_from_environment() {
    TrustSources sources;
    if (const char* f = std::getenv("SSL_CERT_FILE")) sources.file = f;
    if (const char* d = std::getenv("SSL_CERT_DIR")) sources.dir = d;
    return sources;
}

void init_library() { global_init(); }

void prepare_tls() { prepare_tls(trust_sources_from_environment()); }

// Does the slow first-time TLS work ahead of a request. A store that cannot be loaded is not
// reported here: create() asks again and falls back to libcurl's own loading.
void prepare_tls(const TrustSources& sources) {
    global_init();
#if MC_HTTP_SHARED_TRUST_STORE
    (void)internal::shared_trust_store(&sources);
    static std::once_flag once;
    std::call_once(once, [] {
        // A client hello written into memory: the context, the cipher and
        // group tables and a key share are made once, and cached by the library.
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        if (!ctx) return;
        if (SSL* ssl = SSL_new(ctx)) {
            BIO* in = BIO_new(BIO_s_mem());
            BIO* out = BIO_new(BIO_s_mem());
            if (in && out) {
                SSL_set_bio(ssl, in, out);  // the SSL now owns both
                SSL_set_connect_state(ssl);
                (void)SSL_do_handshake(ssl);  // stops at once, waiting for a server hello
            } else {
                // BIO_free accepts null, so this frees whichever of the two was made.
                BIO_free(in);
                BIO_free(out);
            }
            SSL_free(ssl);
        }
        SSL_CTX_free(ctx);
        // Empties this thread's OpenSSL error queue, so nothing left by the trial handshake is
        // taken for a later call's error.
        ERR_clear_error();
    });
#endif
}

// Refuses CR, LF, NUL and other control characters except tab; bytes from 0x80 up pass, as does an
// empty value. The cast matters because a plain char may be negative.
bool is_valid_header_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c != 0x7F);
    });
}

// The per-transfer state that libcurl's callbacks see.
struct Transfer {
    CURL* easy = nullptr;
    BodyMode body_mode = BodyMode::Read;
    // Zero means no bound.
    size_t max_body_bytes = 0;
    bool body_too_long = false;
    std::string body;
    long status = 0;
    bool head_done = false;
    // Tells a deliberate stop from a failed transfer, since libcurl reports an error for both.
    bool stopped_after_head = false;
    Clock::time_point head_time{};
};

struct Client::Handles {
    CURL* easy = nullptr;
    long connects = 0;
    CURLM* multi = nullptr;
    // libcurl keeps this buffer's address, so it lives in the same heap object as the easy handle
    // and does not move with the unique_ptr.
    char error[CURL_ERROR_SIZE] = {};
    ~Handles() {
        if (multi) curl_multi_cleanup(multi);
        if (easy) curl_easy_cleanup(easy);
    }
};

namespace {

// Gets one header line per call; the blank line marks the end of a head. Returning anything but n
// makes libcurl end the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
        // An interim 1xx head is followed by the real one.
        if (code >= 200) {
            t->status = code;
            // From here on post() measures against the body timeout.
            t->head_done = true;
            t->head_time = Clock::now();
            bool success = code >= 200 && code <= 299;
            if (t->body_mode == BodyMode::Skip ||
                (t->body_mode == BodyMode::ReadOnSuccess && !success)) {
                t->stopped_after_head = true;
                return 0;  // ends the transfer here; the body is never read
            }
        }
    }
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    // Comparing with the room left avoids overflow in a sum, and the kept body never exceeds the
    // bound. With a bound of 10 and 8 bytes kept, 2 more fit and 3 stop the transfer.
    if (t->max_body_bytes > 0 && n > t->max_body_bytes - t->body.size()) {
        // Over the bound: drop what was kept and end the transfer here.
        t->body_too_long = true;
        // The swap releases the memory at once; clear() may keep the capacity.
        std::string().swap(t->body);
        return CURL_WRITEFUNC_ERROR;
    }
    t->body.append(data, n);
    return n;
}

}  // namespace

Client::Client(const ClientOptions& options, std::unique_ptr<Handles> handles)
    : m_options(options), m_handles(std::move(handles)) {}

Client::~Client() = default;

long Client::connections_opened() const { return m_handles->connects; }

base::Result<std::unique_ptr<Client>> Client::create(const ClientOptions& options) {
    global_init();
    auto h = std::make_unique<Handles>();
    h->easy = curl_easy_init();
    h->multi = curl_multi_init();
    if (!h->easy || !h->multi) return base::Error{"cannot create an HTTP handle"};
    CURL* e = h->easy;
    bool ok = true;
    // After the first failure the remaining calls are skipped, so one test at the end covers them
    // all. curl_easy_setopt is variadic, so numbers must be passed as long.
    auto set = [&](CURLoption opt, auto value) { ok = ok && curl_easy_setopt(e, opt, value) == CURLE_OK; };
    set(CURLOPT_ERRORBUFFER, h->error);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "https,http");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    if (!options.user_agent.empty()) set(CURLOPT_USERAGENT, options.user_agent.c_str());
    // Zero or less leaves libcurl's own connect timeout in place.
    if (options.connect_timeout.count() > 0)
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    if (!ok) return base::Error{std::string("cannot configure the HTTP handle: ") + h->error};
    // The trust store: the process's one store, given to each new TLS context.
    // Without that hook libcurl loads its own bundle per connection instead.
#if MC_HTTP_SHARED_TRUST_STORE
    if (internal::shared_trust_store() &&
        curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &use_shared_trust_store) == CURLE_OK) {
        // Stops libcurl from loading a bundle of its own, which the callback's store would replace
        // anyway.
        curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    } else {
        curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, nullptr);
        use_curl_trust_store(e);
    }
#else
    use_curl_trust_store(e);
#endif
    if (CURLSH* share = Share::get()) curl_easy_setopt(e, CURLOPT_SHARE, share);
    return std::unique_ptr<Client>(new Client(options, std::move(h)));
}

// Returns an Error only when no final response head arrived. After that the status is kept, and
// trouble with the body goes into body_error.
base::Result<Response> Client::post(const Request& request) {
    CURL* e = m_handles->easy;
    CURLM* m = m_handles->multi;

    // Build the header list; a value that cannot be a header means nothing is sent.
    struct SlistFree {
        void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    };
    std::unique_ptr<curl_slist, SlistFree> list;
    auto append = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (next) {
            // Appending to a non-empty list returns the same head, so ownership is released before
            // reset(); otherwise reset() would free the list it is about to hold. On failure the
            // old list stays owned.
            list.release();
            list.reset(next);
        }
        return next != nullptr;
    };
    for (const Header& h : request.headers) {
        bool name_ok = !h.name.empty() &&
            std::all_of(h.name.begin(), h.name.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
        if (!name_ok) return base::Error{"invalid header name"};
        if (!is_valid_header_value(h.value))
            return base::Error{"invalid value for header " + h.name};
        // "Name:" alone would remove a header; an empty value is sent as "Name;".
        if (!append(h.value.empty() ? h.name + ";" : h.name + ": " + h.value))
            return base::Error{"out of memory"};
    }
    // No "Expect: 100-continue" round trip for larger bodies.
    if (!append("Expect:")) return base::Error{"out of memory"};

    Transfer t;
    t.easy = e;
    t.body_mode = request.body_mode;
    t.max_body_bytes = request.max_body_bytes;
    // Clears the previous request's message, which could otherwise be added to this one's error.
    m_handles->error[0] = '\0';
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // libcurl does not copy the body, so the request must stay unchanged until the transfer ends.
    // The explicit size lets it contain zero bytes.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

    if (curl_multi_add_handle(m, e) != CURLM_OK) return base::Error{"cannot start the request"};
    const Clock::time_point start = Clock::now();
    bool timed_out = false;
    while (true) {
        int running = 0;
        if (curl_multi_perform(m, &running) != CURLM_OK) break;
        if (running == 0) break;
        // The head timeout counts from the start and includes connecting; the body timeout counts
        // from the end of the head. With 10 s and 30 s, a head arriving at 4 s moves the deadline
        // from 10 s to 34 s.
        Clock::time_point deadline = t.head_done ? t.head_time + m_options.body_timeout
                                                 : start + m_options.head_timeout;
        Clock::time_point now = Clock::now();
        if (now >= deadline) {
            timed_out = true;
            break;
        }
        // The cast truncates, so 0.4 ms left would become a wait of 0 and a busy loop; adding 1
        // prevents that. Waits are capped at 1000 ms, and socket activity ends them sooner.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        curl_multi_poll(m, nullptr, 0, static_cast<int>(std::min<long long>(left, 1000)), nullptr);
    }
    CURLcode code = CURLE_OK;
    bool done = false;
    int queued = 0;
    // The result is copied out before the handle is removed, because removal invalidates the
    // message.
    while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
            code = msg->data.result;
            done = true;
        }
    }
    long opened = 0;
    // Counts new connections only: a request over a reused one adds 0.
    if (curl_easy_getinfo(e, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK) m_handles->connects += opened;
    curl_multi_remove_handle(m, e);
    // The header list and the Transfer end with this call, so the handle must not keep pointers to
    // them.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, nullptr);

    if (!t.head_done) {
        if (timed_out) return base::Error{"timed out waiting for the response"};
        if (!done) return base::Error{"the request did not complete"};
        std::string text = curl_easy_strerror(code);
        if (m_handles->error[0]) text += std::string(": ") + m_handles->error;
        return base::Error{text};
    }
    Response r;
    r.status = t.status;
    // Checked before the result code, which holds a write error after this intended stop. The
    // caller gets the status without a body or body_error.
    if (t.stopped_after_head) return r;
    if (t.body_too_long) {
        r.body_error = "the body is longer than " + std::to_string(t.max_body_bytes) + " bytes";
    } else if (timed_out) {
        r.body_error = "timed out reading the body";
    } else if (!done || code != CURLE_OK) {
        r.body_error = done ? curl_easy_strerror(code) : "the body was not read";
    } else {
        // Set only after a complete transfer, so an empty body can be told from one that was not
        // read.
        r.body_read = true;
        r.body = std::move(t.body);
    }
    return r;
}

}  // namespace http
