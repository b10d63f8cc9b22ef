#pragma once

#include <string>
#include <string_view>

namespace velmora::security {

// Passwords are kept only as Argon2id hashes in libsodium's self-describing text form
// ("$argon2id$v=19$m=...,t=...,p=...$salt$hash"), with a random salt each; the password itself
// is never stored, logged or shown.

// The hash of a password; false when the system cannot give the memory the hash needs.
bool HashPassword(std::string_view password, std::string& hash);

// True when the password is the one the hash was made from.
bool VerifyPassword(std::string_view hash, std::string_view password);

// The hex SHA-256 of bytes (64 lower-case characters).
std::string Sha256Hex(std::string_view bytes);

// Why a new password cannot be used (Chinese, empty when it can): at least 8 characters, at most
// 256 bytes, no control characters.
std::string PasswordProblem(std::string_view password);

}  // namespace velmora::security
