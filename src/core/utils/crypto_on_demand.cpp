// OpenSSL's libcrypto is opened at its first use instead of at start-up: the program only takes
// SHA-256 digests of downloaded files from it, while its provider and algorithm tables, linked in,
// were more than half of the pages every start had to relocate. The program is not linked with it:
// these definitions of the functions it calls open the library once and forward to it. Without the
// library no digest is made: each call fails as OpenSSL reports a failure, and the digest is empty.
#include <openssl/evp.h>

#include "core/utils/library_on_demand.hpp"

namespace {

const larkspindle::utils::LibraryOnDemand library{"libcrypto.so.3"};

}  // namespace

extern "C" {

LARKSPINDLE_FORWARD(EVP_MD_CTX*, EVP_MD_CTX_new, (void), (), nullptr)
LARKSPINDLE_FORWARD(void, EVP_MD_CTX_free, (EVP_MD_CTX * ctx), (ctx), )
LARKSPINDLE_FORWARD(const EVP_MD*, EVP_sha256, (void), (), nullptr)
LARKSPINDLE_FORWARD(int, EVP_DigestInit_ex, (EVP_MD_CTX * ctx, const EVP_MD* type, ENGINE* engine),
                    (ctx, type, engine), 0)
LARKSPINDLE_FORWARD(int, EVP_DigestUpdate, (EVP_MD_CTX * ctx, const void* data, size_t count), (ctx, data, count), 0)
LARKSPINDLE_FORWARD(int, EVP_DigestFinal_ex, (EVP_MD_CTX * ctx, unsigned char* digest, unsigned int* size),
                    (ctx, digest, size), 0)

}  // extern "C"
