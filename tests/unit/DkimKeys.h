#pragma once
// Private keys for the DKIM tests, made once per run with OpenSSL, as PEM texts.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <string>

namespace tolvane::test {

inline std::string PemOf(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    EVP_PKEY_free(key);
    return pem;
}

inline const std::string& RsaPem(unsigned bits = 1024) {
    static const std::string k1024 = PemOf(EVP_RSA_gen(1024)), k512 = PemOf(EVP_RSA_gen(512));
    return bits == 512 ? k512 : k1024;
}

inline const std::string& Ed25519Pem() {
    static const std::string pem = PemOf(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    return pem;
}

inline const std::string& EcPem() {
    static const std::string pem = PemOf(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    return pem;
}

}  // namespace tolvane::test
