#ifndef QUORVANE_TOOLS_CHAIN_SUMMARY_H_
#define QUORVANE_TOOLS_CHAIN_SUMMARY_H_

// The host tool's "chain:" line, from the plugin's chainCertBase64: how
// many certificates, and which of the others are certificate authorities.
// A container may carry any certificates besides its key's (another key's
// own, a stray leaf), so "authority" is said only of a certificate whose
// basicConstraints says cA; nothing is inferred from the order.

#include <string>

namespace quorvane_host {

// "1 certificate (the certificate)", "3 certificates (the certificate and
// 2 other certificates, both authorities)". The PEM is the plugin's, but
// the certificates came from an untrusted container: each is read with
// bounded steps, and one that does not read is no authority.
std::string ChainSummary(const std::string& chain_pem);

}  // namespace quorvane_host

#endif  // QUORVANE_TOOLS_CHAIN_SUMMARY_H_
