#include "dkim/SigningKey.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>

#include <tolvane/smtp/Catalogue.h>
#include <tolvane/smtp/RuntimeFailure.h>
#include "codec/Sha256.h"
#include "modules/Secret.h"

namespace tolvane {

struct SigningKey::Key {
    explicit Key(EVP_PKEY* key) : pkey(key) {}
    ~Key() { EVP_PKEY_free(pkey); }
    EVP_PKEY* pkey;
};

namespace {

constexpr std::streamsize kLongestKeyFile = 64 * 1024;
constexpr int kShortestRsaBits = 1024;

// A key file is read whole: key files are small, and a larger one is no key. Unbuffered, so
// that no copy of the key is left in a stream buffer.
bool ReadKeyFile(const std::string& path, std::string& text) {
    std::ifstream file;
    file.rdbuf()->pubsetbuf(nullptr, 0);
    file.open(path, std::ios::binary);
    if (!file) return false;
    text.resize(kLongestKeyFile + 1);
    file.read(text.data(), kLongestKeyFile + 1);
    text.resize(static_cast<std::size_t>(file.gcount()));
    return text.size() <= static_cast<std::size_t>(kLongestKeyFile);
}

// A key with a pass phrase is refused, never asked for on the terminal.
int NoPassPhrase(char*, int, int, void*) { return 0; }

EVP_PKEY* ReadPem(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return nullptr;
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, NoPassPhrase, nullptr);
    BIO_free(bio);
    return key;
}

[[noreturn]] void SigningFailed() {
    throw RuntimeFailure(catalogue::FailUnexpected, std::string(catalogue::kUnexpected));
}

}  // namespace

std::string_view AlgorithmTag(DkimAlgorithm algorithm) {
    switch (algorithm) {
        case DkimAlgorithm::RsaSha256: return "rsa-sha256";
        case DkimAlgorithm::Ed25519Sha256: return "ed25519-sha256";
    }
    return "rsa-sha256";
}

std::variant<SigningKey, KeyProblem> SigningKey::Load(const std::string& pemOrPath, DkimAlgorithm algorithm) {
    std::string pem;
    const bool isText = pemOrPath.find("-----BEGIN") != std::string::npos;
    if (!isText && !ReadKeyFile(pemOrPath, pem)) {
        Wipe(pem);
        return KeyProblem::NotLoaded;
    }
    EVP_PKEY* pkey = ReadPem(isText ? pemOrPath : pem);
    Wipe(pem);
    if (!pkey) return KeyProblem::NotLoaded;
    auto key = std::make_shared<Key>(pkey);
    const int type = EVP_PKEY_get_base_id(pkey);
    switch (algorithm) {
        case DkimAlgorithm::RsaSha256:
            if (type != EVP_PKEY_RSA) return KeyProblem::WrongType;
            if (EVP_PKEY_get_bits(pkey) < kShortestRsaBits) return KeyProblem::RsaTooShort;
            break;
        case DkimAlgorithm::Ed25519Sha256:
            if (type != EVP_PKEY_ED25519) return KeyProblem::WrongType;
            break;
    }
    return SigningKey(std::move(key), algorithm);
}

std::string SigningKey::Sign(std::string_view data) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context) SigningFailed();
    // Ed25519 signs the SHA-256 digest of the data (RFC 8463, 3), RSA the data with SHA-256.
    const std::string digest = algorithm_ == DkimAlgorithm::Ed25519Sha256 ? Sha256Of(data) : std::string();
    const std::string_view input = algorithm_ == DkimAlgorithm::Ed25519Sha256 ? std::string_view(digest) : data;
    const EVP_MD* md = algorithm_ == DkimAlgorithm::RsaSha256 ? EVP_sha256() : nullptr;
    std::string signature;
    std::size_t size = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(input.data());
    bool signed_ = EVP_DigestSignInit(context, nullptr, md, nullptr, key_->pkey) == 1 &&
                   EVP_DigestSign(context, nullptr, &size, in, input.size()) == 1;
    if (signed_) {
        signature.resize(size);
        signed_ =
            EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size, in, input.size()) == 1;
        signature.resize(size);
    }
    EVP_MD_CTX_free(context);
    if (!signed_) SigningFailed();
    return signature;
}

}  // namespace tolvane
