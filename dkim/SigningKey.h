#pragma once
// The private key a DKIM signature is made with (OpenSSL's libcrypto): RSA of at least 1024
// bits for rsa-sha256 (RFC 8301), Ed25519 for ed25519-sha256 (RFC 8463). DkimKey holds a
// PEM text or the path of a PEM file; the key's text is wiped once it is read.
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace tolvane {

enum class DkimAlgorithm { RsaSha256, Ed25519Sha256 };

std::string_view AlgorithmTag(DkimAlgorithm algorithm);  // "rsa-sha256", "ed25519-sha256"

enum class KeyProblem {
    NotLoaded,    // no such file, or no private key in it (or one with a pass phrase)
    RsaTooShort,  // an RSA key of fewer than 1024 bits
    WrongType,    // not the kind of key the algorithm signs with
};

class SigningKey {
public:
    // The key that `pemOrPath` holds (a text with a PEM "-----BEGIN" line), or the one in the
    // file it names; or why it cannot sign with `algorithm`.
    static std::variant<SigningKey, KeyProblem> Load(const std::string& pemOrPath, DkimAlgorithm algorithm);

    DkimAlgorithm Algorithm() const { return algorithm_; }
    // The signature of `data` (the canonicalized header fields): RSASSA-PKCS1-v1_5 over its
    // SHA-256 digest, or Ed25519 over that digest. Throws a RuntimeFailure when OpenSSL fails.
    std::string Sign(std::string_view data) const;

private:
    struct Key;
    SigningKey(std::shared_ptr<Key> key, DkimAlgorithm algorithm) : key_(std::move(key)), algorithm_(algorithm) {}
    std::shared_ptr<Key> key_;
    DkimAlgorithm algorithm_;
};

}  // namespace tolvane
