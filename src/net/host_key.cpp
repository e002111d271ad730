/*
 * Turns a key blob into fingerprint text by hashing, encoding and trimming; a failed hash gives an
 * empty string.
 */
#include "host_key.h"
#include <openssl/evp.h>

namespace tw::net {

std::string sha256Fingerprint(const unsigned char* blob, std::size_t length) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(blob, length, digest, &digestLength, EVP_sha256(), nullptr) != 1) return {};
    // 32 digest bytes encode to 44 characters plus a NUL; trimming "=" leaves 43.
    unsigned char text[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    int n = EVP_EncodeBlock(text, digest, static_cast<int>(digestLength));
    std::string out = "SHA256:";
    out.append(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n));
    while (!out.empty() && out.back() == '=') out.pop_back();
    return out;
}

} // namespace tw::net
