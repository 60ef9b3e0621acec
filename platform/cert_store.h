// The system's certificate store as the engine's default back end: the
// user's NSS database on Linux (platform/nss_store.h), the current user's
// "MY" store through CryptoAPI on Windows (cert_store_cryptoapi.cpp).
#pragma once

#include <memory>
#include <string>

#include "base/cert_store_port.h"

namespace quenta {

std::unique_ptr<ICertStoreBackend> MakeSystemCertStore();

// For the host's diagnosis: the store's kind ("NSS", "CryptoAPI"), and
// where it is and whether it is there, on one line.
const char* SystemCertStoreName();
std::string DescribeSystemCertStore();

}  // namespace quenta
