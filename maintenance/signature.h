// Detached Ed25519 signatures of program updates (OpenSSL libcrypto).
//
// A signature file holds the 64 raw bytes of the Ed25519 signature over the
// whole signed file, as `openssl pkeyutl -sign -rawin` writes it. Keys are
// PEM files: the maker's private key from
// `openssl genpkey -algorithm ed25519`, public keys from `openssl pkey -pubout`.
#pragma once

#include <string>

namespace tornel::maintenance {

constexpr size_t kSignatureSize = 64;

// The public key every program carries (PEM text, update_key.cpp).
extern const char kUpdatePublicKeyPem[];

// Checks that `pem` is an Ed25519 public key. False with the reason in
// `why` (English) otherwise.
bool IsEd25519PublicKey(const std::string& pem, std::string* why = nullptr);

// True when `signature` is a valid signature of `data` under the public key
// `pem`. Any malformed key or signature gives false.
bool VerifyEd25519(const std::string& pem, const std::string& data, const std::string& signature);

// Signs `data` with the Ed25519 private key in PEM file `key_file`. False
// with the reason in `why` when the key cannot be read or is not Ed25519.
bool SignEd25519(const std::string& key_file, const std::string& data, std::string* signature,
                 std::string* why);

}  // namespace tornel::maintenance
