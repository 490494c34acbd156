#include "platform/http/trust_store.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace http::internal {

namespace {

std::string env_value(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// libcurl's compiled-in bundle file and directory.
void curl_defaults(std::string& file, std::string& dir) {
    CURL* easy = curl_easy_init();
    if (!easy) return;
    char* info = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &info) == CURLE_OK && info) file = info;
    info = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CAPATH, &info) == CURLE_OK && info) dir = info;
    curl_easy_cleanup(easy);
}

X509_STORE* build_store() {
    X509_STORE* store = X509_STORE_new();
    if (!store) return nullptr;
    std::string file = env_value("SSL_CERT_FILE");
    std::string dir = env_value("SSL_CERT_DIR");
    if (file.empty() && dir.empty()) {
        curl_defaults(file, dir);
        if (file.empty() && dir.empty()) {
            X509_STORE_set_default_paths(store);
            ERR_clear_error();
            return store;
        }
    }
    // The bundle is parsed now, once; a directory is searched lazily by hash.
    if (!file.empty()) X509_STORE_load_file(store, file.c_str());
    if (!dir.empty()) X509_STORE_load_path(store, dir.c_str());
    ERR_clear_error();
    return store;
}

}  // namespace

X509_STORE* shared_trust_store() {
    static std::once_flag once;
    static X509_STORE* store = nullptr;
    std::call_once(once, [] { store = build_store(); });
    return store;
}

}  // namespace http::internal
