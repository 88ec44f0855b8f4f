/*
 * Checks that the whole contents of an open file carry a valid Ed25519 signature under a raw
 * 32-byte public key. The file is mapped read-only and passed to OpenSSL's one-shot DigestVerify.
 * Every failure comes back as a text message rather than an exception.
 */
#include "platform/signature.h"

#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

namespace platform {

std::expected<void, std::string> verify_ed25519_file(std::span<const std::uint8_t> public_key,
                                                     int fd,
                                                     std::span<const std::uint8_t> signature) {
    if (public_key.size() != 32)
        return std::unexpected(std::string("ключ проверки не задан или неверен"));
    if (signature.size() != 64) return std::unexpected(std::string("подпись повреждена"));
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(std::string(std::strerror(errno)));
    // The size is taken once from fstat, and both the mapping and the verify use it.
    const auto size = static_cast<std::size_t>(info.st_size);
    // Pure Ed25519 signs the message in one piece; map the file rather than read it into memory.
    void* data = nullptr;
    // mmap rejects a zero length, so an empty file stays unmapped and is verified as a zero-length
    // message below.
    if (size > 0) {
        data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data == MAP_FAILED) return std::unexpected(std::string(std::strerror(errno)));
    }
    // The deleter unmaps with the captured size on every return path below, and does nothing when
    // data stayed null.
    std::unique_ptr<void, std::function<void(void*)>> mapping(data, [size](void* p) {
        if (p) ::munmap(p, size);
    });
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(),
                                    public_key.size()),
        &EVP_PKEY_free);
    if (!key) return std::unexpected(std::string("ключ проверки не задан или неверен"));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 takes no separate digest, so the digest argument is null.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return std::unexpected(std::string("проверка подписи недоступна"));
    static const unsigned char kEmpty = 0;
    // A non-null pointer is passed even for the empty message, together with a length of 0.
    auto* message = data ? static_cast<const unsigned char*>(data) : &kEmpty;
    if (EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message, size) != 1)
        return std::unexpected(std::string("подпись не совпадает с файлом"));
    return {};
}

}  // namespace platform
