/*
 * Wraps libsodium for the account code: Argon2id password hashes in libsodium's text form at its
 * interactive cost limits, SHA-256 digests as lower-case hex, and the rules a new password must
 * meet. Each entry point first goes through a once-only library start-up held in a function-local
 * static, so whichever thread calls first initialises libsodium.
 */
#include "security/password_hash.h"

#include <sodium.h>

#include <array>

namespace velmora::security {

namespace {

constexpr std::size_t kMinPasswordCharacters = 8;
constexpr std::size_t kMaxPasswordBytes = 256;

// The result is fixed at the first call; if sodium_init fails, every later hash and verify call
// returns false.
bool SodiumReady() {
  // sodium_init is safe to call again and from several threads; 1 means it ran before.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx), so "密码" is 6 bytes but 2
// characters.
std::size_t Utf8Characters(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

}  // namespace

bool HashPassword(std::string_view password, std::string& hash) {
  if (!SodiumReady()) return false;
  std::array<char, crypto_pwhash_STRBYTES> out{};
  if (crypto_pwhash_str(out.data(), password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return false;
  }
  hash.assign(out.data());
  return true;
}

bool VerifyPassword(std::string_view hash, std::string_view password) {
  // A hash of STRBYTES or more could not fit with its terminating NUL in the buffer, so it is
  // refused rather than cut short.
  if (!SodiumReady() || hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  // The stored text must be NUL-terminated for libsodium.
  std::array<char, crypto_pwhash_STRBYTES> text{};
  hash.copy(text.data(), hash.size());
  return crypto_pwhash_str_verify(text.data(), password.data(), password.size()) == 0;
}

std::string Sha256Hex(std::string_view bytes) {
  SodiumReady();
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (unsigned char b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

std::string PasswordProblem(std::string_view password) {
  // The minimum is counted in characters but the maximum in bytes, so 8 Chinese characters (24
  // bytes) pass both checks.
  if (Utf8Characters(password) < kMinPasswordCharacters) return "密码至少需要 8 个字符";
  if (password.size() > kMaxPasswordBytes) return "密码过长";
  for (char c : password) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "密码不能包含控制字符";
  }
  return {};
}

}  // namespace velmora::security
