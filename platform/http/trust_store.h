#pragma once
// The process's trust store for TLS peers (internal to the HTTPS client).

#include "platform/http/client.h"

typedef struct x509_store_st X509_STORE;

namespace http::internal {

// The store, built on the first call and kept for the life of the process.
// Sources: SSL_CERT_FILE and SSL_CERT_DIR when either is set and not empty
// (`given`, or read from the environment when that is null); otherwise
// libcurl's built-in bundle file and directory; otherwise OpenSSL's default
// paths. A source that cannot be loaded adds nothing, so peers then fail
// verification rather than being trusted by some other list.
X509_STORE* shared_trust_store(const TrustSources* given = nullptr);

}  // namespace http::internal
