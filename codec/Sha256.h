#pragma once
// SHA-256 through OpenSSL's libcrypto, as a Digest that the message sinks feed.
#include <memory>
#include <string>
#include <string_view>

#include "message/BodyDigest.h"

namespace tolvane {

class Sha256 final : public Digest {
public:
    Sha256();
    ~Sha256() override;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void Update(std::string_view octets) override;
    // The 32 bytes of the digest of everything given; the digest ends here.
    std::string Final();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// The SHA-256 digest of one text.
std::string Sha256Of(std::string_view octets);

}  // namespace tolvane
