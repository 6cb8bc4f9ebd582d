/*
 * Wraps one OpenSSL digest context: the constructor starts it, Update feeds it and Final ends it,
 * after which it takes no more octets. A step that fails in OpenSSL is thrown as a RuntimeFailure.
 */
#include "codec/Sha256.h"

#include <openssl/evp.h>

#include <tolvane/smtp/Catalogue.h>
#include <tolvane/smtp/RuntimeFailure.h>

namespace tolvane {

struct Sha256::Context {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(md); }
};

namespace {
[[noreturn]] void DigestFailed() {
    throw RuntimeFailure(catalogue::FailUnexpected, std::string(catalogue::kUnexpected));
}
}  // namespace

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    // If this throws, context_ is already built, so its destructor still frees the context.
    if (!context_->md || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1) DigestFailed();
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view octets) {
    if (EVP_DigestUpdate(context_->md, octets.data(), octets.size()) != 1) DigestFailed();
}

std::string Sha256::Final() {
    // Room for the largest digest OpenSSL can give, cut below to the size it reports.
    std::string digest(EVP_MAX_MD_SIZE, '\0');
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context_->md, reinterpret_cast<unsigned char*>(digest.data()), &size) != 1) DigestFailed();
    digest.resize(size);
    return digest;
}

std::string Sha256Of(std::string_view octets) {
    Sha256 digest;
    digest.Update(octets);
    return digest.Final();
}

}  // namespace tolvane
