// The sink's TLS context: a P-256 key and a self-signed certificate for 127.0.0.1, made at
// start (clients of the benchmarks skip the certificate check).
#pragma once

#include <openssl/ssl.h>

namespace sink {

SSL_CTX* MakeSelfSignedContext();

}  // namespace sink
