/*
 * Wraps OpenSSL's EVP interface for Ed25519. Public keys are parsed from PEM text in memory and
 * private keys from a PEM file, and signing and verifying are one-shot calls over the whole data.
 * The unique_ptr deleters free every OpenSSL object on every return path.
 */
#include "maintenance/signature.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace tornel::maintenance {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// Returns nullptr when either the memory buffer or the PEM parse fails.
Pkey PublicKey(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  return Pkey(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

}  // namespace

bool IsEd25519PublicKey(const std::string& pem, std::string* why) {
  Pkey key = PublicKey(pem);
  if (!key) {
    if (why) *why = "not a PEM public key";
    return false;
  }
  if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    if (why) *why = "not an Ed25519 key";
    return false;
  }
  return true;
}

bool VerifyEd25519(const std::string& pem, const std::string& data, const std::string& signature) {
  // A signature that is not 64 bytes is refused before any key is parsed.
  if (signature.size() != kSignatureSize) return false;
  Pkey key = PublicKey(pem);
  // A well-formed key of another type is refused rather than used.
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return false;
  MdCtx ctx(EVP_MD_CTX_new());
  // Ed25519 takes no digest, so the digest argument is null and only the one-shot EVP_DigestVerify
  // can be used, not update calls.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Only a result of 1 means valid; 0 and negative values both give false.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

bool SignEd25519(const std::string& key_file, const std::string& data, std::string* signature,
                 std::string* why) {
  // `why` must not be null, because every failure writes to it.
  Bio bio(BIO_new_file(key_file.c_str(), "r"));
  if (!bio) {
    *why = "cannot read " + key_file;
    return false;
  }
  Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) {
    *why = key_file + " is not a PEM private key";
    return false;
  }
  if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    *why = key_file + " is not an Ed25519 key";
    return false;
  }
  MdCtx ctx(EVP_MD_CTX_new());
  // The buffer is sized to 64 bytes in advance. `size` goes in as its capacity and comes back as
  // the length written, which must be exactly 64.
  size_t size = kSignatureSize;
  signature->assign(size, '\0');
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature->data()), &size,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
      size != kSignatureSize) {
    *why = "signing failed";
    return false;
  }
  return true;
}

}  // namespace tornel::maintenance
