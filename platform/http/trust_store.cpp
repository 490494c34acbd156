#include "platform/http/trust_store.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace http::internal {

namespace {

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

// ---- The bundle, searched by subject ------------------------------------------------
//
// Parsing every certificate of a system bundle (some 150) costs tens of
// milliseconds with OpenSSL 3, most of it decoding public keys that are never
// used: a connection needs only the issuers of its peer's chain. So the bundle
// is read once into a list of (subject, DER) pairs, and a certificate is parsed
// and added to the store only when verification asks for its subject, the way
// OpenSSL's hashed-directory lookup works. The set of trusted certificates is
// exactly the bundle's.

struct BundleCert {
    std::vector<unsigned char> der;
    X509_NAME* subject = nullptr;  // owned; kept for the life of the process
    bool added = false;            // already parsed and put into the store
};

struct Bundle {
    std::mutex mutex;
    std::vector<BundleCert> certs;
};

// One DER element at `p` (at most `n` bytes): its header length and content
// length; false when it is malformed or runs past the end.
bool der_element(const unsigned char* p, size_t n, size_t& header, size_t& length) {
    if (n < 2) return false;
    size_t len = p[1];
    header = 2;
    if (len & 0x80) {
        size_t count = len & 0x7f;
        if (count == 0 || count > 4 || n < 2 + count) return false;
        len = 0;
        for (size_t i = 0; i < count; i++) len = (len << 8) | p[2 + i];
        header += count;
    }
    if (len > n - header) return false;
    length = len;
    return true;
}

// The subject Name element of a certificate's DER: Certificate is a SEQUENCE
// whose first element, tbsCertificate, holds [0] version (optional),
// serialNumber, signature, issuer, validity, subject.
bool subject_of(const std::vector<unsigned char>& der, const unsigned char*& out, size_t& out_len) {
    size_t h = 0, l = 0;
    if (der.empty() || der[0] != 0x30 || !der_element(der.data(), der.size(), h, l)) return false;
    const unsigned char* tbs = der.data() + h;
    size_t rest = l;
    if (rest == 0 || tbs[0] != 0x30 || !der_element(tbs, rest, h, l)) return false;
    const unsigned char* p = tbs + h;
    const unsigned char* end = p + l;
    if (p < end && *p == 0xa0) {  // explicit version
        if (!der_element(p, static_cast<size_t>(end - p), h, l)) return false;
        p += h + l;
    }
    for (int skip = 0; skip < 4; skip++) {  // serial, signature, issuer, validity
        if (p >= end || !der_element(p, static_cast<size_t>(end - p), h, l)) return false;
        p += h + l;
    }
    if (p >= end || *p != 0x30 || !der_element(p, static_cast<size_t>(end - p), h, l)) return false;
    out = p;
    out_len = h + l;
    return true;
}

// Reads a PEM bundle of plain "CERTIFICATE" blocks (text between blocks is
// allowed, as OpenSSL allows it). False when the file cannot be read or holds
// anything this reader does not take exactly as OpenSSL's own loader would
// (another kind of block, PEM headers, a block that does not decode): the
// caller then lets OpenSSL load the file itself.
bool read_bundle(const std::string& path, std::vector<BundleCert>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    static constexpr std::string_view kBegin = "-----BEGIN ";
    static constexpr std::string_view kCertBegin = "-----BEGIN CERTIFICATE-----";
    static constexpr std::string_view kCertEnd = "-----END CERTIFICATE-----";
    size_t pos = 0;
    std::string b64;
    while ((pos = text.find(kBegin, pos)) != std::string::npos) {
        if (text.compare(pos, kCertBegin.size(), kCertBegin) != 0) return false;
        size_t body = pos + kCertBegin.size();
        size_t end = text.find(kCertEnd, body);
        if (end == std::string::npos) return false;
        b64.clear();
        for (size_t i = body; i < end; i++) {
            char c = text[i];
            if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
            bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                      c == '/' || c == '=';
            if (!ok) return false;  // a header line ("Proc-Type: ...") or garbage
            b64 += c;
        }
        if (b64.empty() || b64.size() % 4 != 0) return false;
        BundleCert cert;
        cert.der.resize(b64.size() / 4 * 3);
        int n = EVP_DecodeBlock(cert.der.data(), reinterpret_cast<const unsigned char*>(b64.data()),
                                static_cast<int>(b64.size()));
        if (n < 0) return false;
        size_t pad = (b64[b64.size() - 1] == '=') + (b64[b64.size() - 2] == '=');
        cert.der.resize(static_cast<size_t>(n) - pad);
        const unsigned char* subject = nullptr;
        size_t subject_len = 0;
        if (!subject_of(cert.der, subject, subject_len)) return false;
        cert.subject = d2i_X509_NAME(nullptr, &subject, static_cast<long>(subject_len));
        if (!cert.subject) return false;
        out.push_back(std::move(cert));
        pos = end + kCertEnd.size();
    }
    return true;
}

// Verification asks for the certificates of a subject: parse every bundle
// entry with that subject, add it to the store, and answer one of them.
int bundle_get_by_subject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret) {
    if (type != X509_LU_X509 || !name) return 0;
    auto* bundle = static_cast<Bundle*>(X509_LOOKUP_get_method_data(lookup));
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    if (!bundle || !store) return 0;
    std::lock_guard<std::mutex> hold(bundle->mutex);
    X509* first = nullptr;
    for (BundleCert& c : bundle->certs) {
        if (X509_NAME_cmp(c.subject, name) != 0) continue;
        const unsigned char* p = c.der.data();
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(c.der.size()));
        if (!x) continue;
        if (!c.added) c.added = X509_STORE_add_cert(store, x) == 1;
        if (!first) first = x;
        else X509_free(x);
    }
    ERR_clear_error();
    if (!first) return 0;
    // The caller takes its own reference on top of this one, so one reference
    // per answered lookup stays; the store keeps these certificates for the life
    // of the process anyway, and a subject is looked up here only until it is
    // in the store's cache.
    int ok = X509_OBJECT_set1_X509(ret, first);
    X509_free(first);
    return ok;
}

X509_LOOKUP_METHOD* bundle_method() {
    static X509_LOOKUP_METHOD* method = [] {
        X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("marblecove bundle by subject");
        if (m) X509_LOOKUP_meth_set_get_by_subject(m, &bundle_get_by_subject);
        return m;
    }();
    return method;
}

// Trusts the bundle at `path` through the lookup above; false when it cannot
// be used that way (the caller then loads the file the ordinary way).
bool add_bundle_lookup(X509_STORE* store, const std::string& path) {
    auto* bundle = new Bundle;  // kept for the life of the process, like the store
    if (!read_bundle(path, bundle->certs) || !bundle_method()) {
        for (BundleCert& c : bundle->certs) X509_NAME_free(c.subject);
        delete bundle;
        return false;
    }
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store, bundle_method());
    if (!lookup || !X509_LOOKUP_set_method_data(lookup, bundle)) {
        for (BundleCert& c : bundle->certs) X509_NAME_free(c.subject);
        delete bundle;
        return false;
    }
    return true;
}

X509_STORE* build_store(const TrustSources& sources) {
    X509_STORE* store = X509_STORE_new();
    if (!store) return nullptr;
    std::string file = sources.file;
    std::string dir = sources.dir;
    if (file.empty() && dir.empty()) {
        curl_defaults(file, dir);
        if (file.empty() && dir.empty()) {
            X509_STORE_set_default_paths(store);
            ERR_clear_error();
            return store;
        }
    }
    // The bundle is read now, once, and its certificates parsed as they are
    // needed; a directory is searched lazily by hash.
    if (!file.empty() && !add_bundle_lookup(store, file)) X509_STORE_load_file(store, file.c_str());
    if (!dir.empty()) X509_STORE_load_path(store, dir.c_str());
    ERR_clear_error();
    return store;
}

}  // namespace

X509_STORE* shared_trust_store(const TrustSources* given) {
    static std::once_flag once;
    static X509_STORE* store = nullptr;
    std::call_once(once, [given] { store = build_store(given ? *given : trust_sources_from_environment()); });
    return store;
}

}  // namespace http::internal
