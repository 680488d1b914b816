// Untrusted bytes as a PKCS#12 container, opened with the password of the
// fixtures and of the hostile set ("secret"), three ways: for the first key
// (getCertificate), listed whole (getIdentities), and for the key past the
// last that the listing shows (getCertificate's "identity"). Every answer
// comes within the limits of fuzz_open_container.options, and is one the
// caller can use: a success carries every text, a listing's identities are
// in order and each chain starts with its certificate, a refusal that
// names its reason names one, the index past the last is refused with the
// listing's count, and the thread's OpenSSL error queue is left empty.
//
// The seeds are the fixtures and the hostile set (write_reader_seeds) and
// the openssl tool's (make_tool_seeds.sh), so a run first replays every
// known fault. The limits, and why:
//   -timeout=5: decoding the hostile DSA and DH keys takes 8 and 12 times
//     as long as the dearest real container (three SHA-512 derivations of
//     1,000,000, about 1.1 s), ASan or not: ASan hardly slows big-number
//     arithmetic (an 8,192-bit DSA key: 0.267 s natively, 0.275 s under
//     ASan). It does slow key derivation, since OpenSSL 3 allocates in
//     every HMAC iteration: PBKDF2-HMAC-SHA256 4.4 times, SHA-512 2.1
//     times. So under ASan the dearest real containers take 2.5 s (that
//     one) to 6 s (a certtool chain of ten), as long as a 7 s key decode;
//     no timeout tells those apart. They are not seeds, and a mutation
//     cannot make one: their derivations all run only under a MAC and keys
//     that still verify. In this build the reader derives and decodes at most
//     10,000 SHA-256 iterations' worth for any input (the fuzzing build's
//     share of the work budget, pkcs12/work_budget.h), about 18 ms, and the
//     seeds derive with one iteration.
//   -rss_limit_mb=512: a run holds 100 to 200 MB (ASan's 64 MiB quarantine
//     and its caches); decoding a multi-prime RSA key of 5,000 primes
//     takes it to 1 GB, 20,000 small primes to more than 1.5 GB.
//   -malloc_limit_mb=64: one allocation above scrypt's 32 MiB is sized by
//     a claimed length.
//   -max_len=524288: the largest seeds (the RSA keys, under 400 KB) are
//     read whole, not cut short.
#include <openssl/err.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pkcs12/reader.h"

namespace {

bool Unnamed(quorvane::OpenStatus status, const std::string& problem) {
  return (status == quorvane::OpenStatus::kTooMuchWork ||
          status == quorvane::OpenStatus::kAlgorithmUnavailable) &&
         problem.empty();
}

// A listing that a picker could not show, or whose count getCertificate
// would not confirm.
bool BadListing(const uint8_t* data, size_t size) {
  std::vector<quorvane::Identity> identities;
  std::string problem;
  const quorvane::OpenStatus status =
      quorvane::ListIdentities(data, size, "secret", &identities, &problem);
  if (Unnamed(status, problem) || ERR_peek_error() != 0) {
    return true;
  }
  if (status != quorvane::OpenStatus::kOk) {
    return false;
  }
  for (size_t i = 0; i < identities.size(); ++i) {
    const quorvane::Identity& identity = identities[i];
    if (identity.index != static_cast<int>(i) || identity.key_type.empty()) {
      return true;
    }
    const auto& certificate = identity.certificate;
    if (certificate && (certificate->certificate_pem.empty() ||
                        certificate->issuer_chain_pem.rfind(
                            certificate->certificate_pem, 0) != 0 ||
                        certificate->sha256_fingerprint.size() != 95)) {
      return true;
    }
  }
  if (identities.empty()) {
    return false;
  }
  quorvane::CertificateTexts texts;
  int held = 0;
  problem.clear();
  const quorvane::OpenStatus past = quorvane::OpenPkcs12Identity(
      data, size, "secret", static_cast<int64_t>(identities.size()), &texts,
      &held, &problem);
  // The walk for an index past the last charges no more than the listing
  // did, which passed: it can only count the same keys.
  return ERR_peek_error() != 0 ||
         past != quorvane::OpenStatus::kNoSuchIdentity ||
         held != static_cast<int>(identities.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorvane::CertificateTexts texts;
  std::string problem;
  const quorvane::OpenStatus status =
      quorvane::OpenPkcs12(data, size, "secret", &texts, &problem);
  const bool unusable_success =
      status == quorvane::OpenStatus::kOk &&
      (texts.cert_pem.empty() || texts.chain_pem.empty() ||
       texts.key_pem.empty() || texts.expiration.empty());
  const bool unnamed_refusal =
      (status == quorvane::OpenStatus::kTooMuchWork ||
       status == quorvane::OpenStatus::kAlgorithmUnavailable) &&
      problem.empty();
  if (unusable_success || unnamed_refusal || ERR_peek_error() != 0 ||
      BadListing(data, size)) {
    std::abort();
  }
  return 0;
}
