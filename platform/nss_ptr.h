// Owners for NSS objects: each releases its object the way NSS wants it
// released, on every path.
#pragma once

#include <memory>

#include <cert.h>
#include <keyhi.h>
#include <nss.h>
#include <pk11pub.h>

namespace quenta {

struct NssContextShutdown {
  void operator()(NSSInitContext* c) const { NSS_ShutdownContext(c); }
};
struct NssCertificateDestroy {
  void operator()(CERTCertificate* c) const { CERT_DestroyCertificate(c); }
};
struct NssPrivateKeyDestroy {
  void operator()(SECKEYPrivateKey* k) const { SECKEY_DestroyPrivateKey(k); }
};
// A digest context is freed together with its state.
struct NssDigestDestroy {
  void operator()(PK11Context* c) const { PK11_DestroyContext(c, PR_TRUE); }
};
struct NssSlotListFree {
  void operator()(PK11SlotList* l) const { PK11_FreeSlotList(l); }
};
// A slot reference taken for a login this code made: logged out, then freed.
struct NssSlotLogout {
  void operator()(PK11SlotInfo* s) const {
    PK11_Logout(s);
    PK11_FreeSlot(s);
  }
};

using NssContextPtr = std::unique_ptr<NSSInitContext, NssContextShutdown>;
using NssCertificatePtr = std::unique_ptr<CERTCertificate, NssCertificateDestroy>;
using NssPrivateKeyPtr = std::unique_ptr<SECKEYPrivateKey, NssPrivateKeyDestroy>;
using NssDigestPtr = std::unique_ptr<PK11Context, NssDigestDestroy>;
using NssSlotListPtr = std::unique_ptr<PK11SlotList, NssSlotListFree>;
using NssLoggedInSlotPtr = std::unique_ptr<PK11SlotInfo, NssSlotLogout>;

}  // namespace quenta
