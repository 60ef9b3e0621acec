// Owners for OpenSSL objects: unique_ptr with the object's own free
// function as the deleter. Secret numbers use BnSecretPtr, whose deleter
// is BN_clear_free (wiped before release), never BN_free.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/x509.h>

#include <memory>

namespace quenta {

template <class T, void (*Free)(T*)>
struct OsslDeleter {
  void operator()(T* p) const { Free(p); }
};

template <class T, void (*Free)(T*)>
using OsslPtr = std::unique_ptr<T, OsslDeleter<T, Free>>;

using EvpPkeyPtr = OsslPtr<EVP_PKEY, EVP_PKEY_free>;
using EvpPkeyCtxPtr = OsslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using EvpMdCtxPtr = OsslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using EvpCipherPtr = OsslPtr<EVP_CIPHER, EVP_CIPHER_free>;
using EvpCipherCtxPtr = OsslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using BnPtr = OsslPtr<BIGNUM, BN_free>;              // public numbers
using BnSecretPtr = OsslPtr<BIGNUM, BN_clear_free>;  // secret numbers: wiped
using BnCtxPtr = OsslPtr<BN_CTX, BN_CTX_free>;
using BioPtr = OsslPtr<BIO, BIO_free_all>;
using X509Ptr = OsslPtr<X509, X509_free>;
using X509SigPtr = OsslPtr<X509_SIG, X509_SIG_free>;
// PKCS8_PRIV_KEY_INFO_free clears the private key octets.
using Pkcs8InfoPtr = OsslPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
using OsslParamBldPtr = OsslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
// OSSL_PARAM_free wipes the block of secure numbers built into it.
using OsslParamPtr = OsslPtr<OSSL_PARAM, OSSL_PARAM_free>;
using OsslEncoderCtxPtr = OsslPtr<OSSL_ENCODER_CTX, OSSL_ENCODER_CTX_free>;

// Bytes OpenSSL allocated that may hold a secret: OPENSSL_clear_free.
struct OsslClearFree {
  std::size_t length = 0;
  void operator()(unsigned char* p) const { OPENSSL_clear_free(p, length); }
};
using OsslSecretBytes = std::unique_ptr<unsigned char, OsslClearFree>;

}  // namespace quenta
