// Measures the decoding weights of the container reader
// (windows/pkcs12/decode_weights.h), each relative to one PBKDF2-HMAC-SHA256
// iteration on this machine, as bench/measure_kdf_weights.cc measures the
// derivation weights: each decode and the reference timed one after the
// other, call by call, in CPU time of the thread, so that both see the same
// load; a weight is the median ratio over the repetitions.
//   element:      the element floods of the hostile set, decoded as the
//                 reader decodes them (the container, its sections, their
//                 certificates), per element the walk counts;
//   certificate:  an ordinary certificate (P-256, named), whole;
//   RSA:          the same with an RSA-2048 key;
//   named point:  a P-521 key given as a compressed point, less an
//                 ordinary certificate;
//   explicit curve: the slow point's curve with its points given whole,
//                 less an ordinary certificate;
//   slow point:   a certificate whose key and curve base are compressed
//                 points on the explicit curve of the dearest square root
//                 (p - 1 = 15 * 2^654), per point.
// Prints each measured weight next to the one the reader uses. Not part of
// scripts/bench: run it by hand when the weights are revisited, e.g.
//   build-bench/bench/measure_decode_weights 5
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "hostile_containers.h"
#include "hostile_curves.h"
#include "pkcs12/decode_walk.h"
#include "pkcs12/decode_weights.h"
#include "pkcs12/kdf_kernel.h"
#include "pkcs12_builder.h"

namespace {

using quorvane_testing::Bytes;

double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) +
         1e-9 * static_cast<double>(now.tv_nsec);
}

constexpr int kReferenceIterations = 20000;

// One PBKDF2-HMAC-SHA256 call of kReferenceIterations, as the reader
// derives it: on its kernel where the build has one.
void Reference() {
  unsigned char out[32];
  const auto* password = reinterpret_cast<const unsigned char*>("password");
  const auto* salt = reinterpret_cast<const unsigned char*>("saltsalt");
  if (!quorvane::KernelPbkdf2(quorvane::KernelDigest::kSha256, password, 8,
                              salt, 8, kReferenceIterations, out, sizeof out)) {
    PKCS5_PBKDF2_HMAC("password", 8, salt, 8, kReferenceIterations,
                      EVP_sha256(), sizeof out, out);
  }
}

// The median, over `repetitions`, of the ratio of `work` (per `units`) to
// one reference iteration, each timed right after the other.
double Weight(const std::function<void()>& work, double units,
              int repetitions) {
  std::vector<double> ratios;
  for (int i = 0; i < repetitions; ++i) {
    double spent = 0;
    double reference = 0;
    for (int call = 0; call < 3; ++call) {
      double start = CpuSeconds();
      work();
      spent += CpuSeconds() - start;
      start = CpuSeconds();
      Reference();
      reference += CpuSeconds() - start;
    }
    ratios.push_back((spent / units) / (reference / kReferenceIterations));
  }
  std::sort(ratios.begin(), ratios.end());
  return ratios[ratios.size() / 2];
}

void DecodeCertificate(const Bytes& der) {
  const unsigned char* at = der.data();
  X509_free(d2i_X509(nullptr, &at, static_cast<long>(der.size())));
}

// As the reader decodes a container without a password: the container,
// its sections, each plain section's bags, each certificate in them.
void DecodeContainer(const Bytes& der) {
  const unsigned char* at = der.data();
  PKCS12* container = d2i_PKCS12(nullptr, &at, static_cast<long>(der.size()));
  STACK_OF(PKCS7)* sections = PKCS12_unpack_authsafes(container);
  for (int i = 0; i < sk_PKCS7_num(sections); ++i) {
    STACK_OF(PKCS12_SAFEBAG)* bags =
        PKCS12_unpack_p7data(sk_PKCS7_value(sections, i));
    for (int j = 0; j < sk_PKCS12_SAFEBAG_num(bags); ++j) {
      X509_free(PKCS12_SAFEBAG_get1_cert(sk_PKCS12_SAFEBAG_value(bags, j)));
    }
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
  }
  sk_PKCS7_pop_free(sections, PKCS7_free);
  PKCS12_free(container);
}

Bytes CertificateDer(EVP_PKEY* key) {
  X509* certificate = X509_new();
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("w"), 1, -1,
                             0);
  X509_set_issuer_name(certificate, name);
  X509_set_pubkey(certificate, key);
  X509_sign(certificate, key, EVP_sha256());
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  Bytes out(der, der + std::max(length, 0));
  OPENSSL_free(der);
  X509_free(certificate);
  return out;
}

void Print(const char* what, double measured, uint64_t used) {
  std::printf("%-40s measured %10.3f  uses %10.3f\n", what, measured,
              static_cast<double>(used) / 1000);
}

// The loop by which OpenSSL solves z^2 + z = c over an even degree, run
// for `tries` whole tries: per try, degree - 1 steps of two squarings, a
// product and two sums, modulo `polynomial` (its exponents, from the top).
void SolveQuadraticTries(std::vector<int> polynomial, int tries) {
  const int degree = polynomial[0];
  polynomial.push_back(-1);
  BN_CTX* context = BN_CTX_new();
  BIGNUM* c = BN_new();
  BIGNUM* rho = BN_new();
  BIGNUM* z = BN_new();
  BIGNUM* w = BN_new();
  BIGNUM* w2 = BN_new();
  BIGNUM* product = BN_new();
  BN_set_word(c, 2);
  for (int i = 0; i < tries; ++i) {
    BN_rand(rho, degree, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
    BN_zero(z);
    BN_copy(w, rho);
    for (int j = 1; j <= degree - 1; ++j) {
      BN_GF2m_mod_sqr_arr(z, z, polynomial.data(), context);
      BN_GF2m_mod_sqr_arr(w2, w, polynomial.data(), context);
      BN_GF2m_mod_mul_arr(product, w2, c, polynomial.data(), context);
      BN_GF2m_add(z, z, product);
      BN_GF2m_add(w, w2, rho);
    }
  }
  for (BIGNUM* number : {c, rho, z, w, w2, product}) {
    BN_free(number);
  }
  BN_CTX_free(context);
}

// Binary fields decompress by solving z^2 + z = c: a half-trace when the
// degree is odd, and when it is even a loop of up to 50 random tries, each
// of degree - 1 squarings and products, that ends once a try's trace is
// not zero; in a ring (the trinomial reducible) it may never be. The
// dearest degrees within the field limit, a few trinomials each.
void PrintBinaryPoints(double certificate, int repetitions) {
  struct Field {
    int degree;
    int middle;
  };
  const Field fields[] = {{661, 1},   {661, 3},   {660, 1},  {660, 3},
                          {660, 5},   {660, 7},   {660, 15}, {660, 165},
                          {660, 330}, {660, 659}, {660, 99}, {660, 121}};
  double dearest = 0;
  for (const Field& field : fields) {
    const Bytes der =
        quorvane_testing::BinaryCurveCertificate(field.degree, field.middle);
    const unsigned char* at = der.data();
    X509* decoded = d2i_X509(nullptr, &at, static_cast<long>(der.size()));
    const bool has_key = decoded != nullptr && X509_get0_pubkey(decoded);
    X509_free(decoded);
    const double weight =
        Weight([&] { DecodeCertificate(der); }, 2, repetitions);
    std::printf(
        "binary point z^%d + z^%d + 1 (per point, of 2; key %s): "
        "%.3f\n",
        field.degree, field.middle, has_key ? "decoded" : "refused", weight);
    dearest = std::max(dearest, weight);
  }
  Print("binary point (the dearest above)", dearest,
        quorvane::kBinaryPointWeight);
  // Whatever the trinomial or pentanomial, no decompression does more than
  // the even degree's 50 tries: timed here as the loop itself, on the
  // dearest reduction seen above.
  Print("binary point (bound: 50 tries, z^660 + z^659 + 1)",
        Weight(
            [] {
              SolveQuadraticTries({660, 659, 0}, 50);
            },
            1, repetitions),
        quorvane::kBinaryPointWeight);
  Print("binary point (bound: 50 tries, pentanomial)",
        Weight(
            [] {
              SolveQuadraticTries({660, 659, 658, 657, 0}, 50);
            },
            1, repetitions),
        quorvane::kBinaryPointWeight);
  Print("binary point (bound: 50 tries, z^660 + z + 1)",
        Weight(
            [] {
              SolveQuadraticTries({660, 1, 0}, 50);
            },
            1, repetitions),
        quorvane::kBinaryPointWeight);
  const Bytes whole = quorvane_testing::BinaryCurveCertificate(660, 1, false);
  Print("binary curve (points whole, less a certificate)",
        Weight([&] { DecodeCertificate(whole); }, 1, repetitions) - certificate,
        quorvane::kExplicitCurveWeight);
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  double element = 0;
  for (const auto& entry : quorvane_testing::MakeHostileContainers(
           quorvane_testing::Costly::kSkip)) {
    if (entry.name.rfind("element flood", 0) != 0) {
      continue;
    }
    quorvane::WorkBudget budget;
    quorvane::DecodeWalk walk(quorvane::kMaxContainerBytes, &budget);
    std::string problem;
    walk.Container(entry.bytes.data(), entry.bytes.size(), &problem);
    const double weight =
        Weight([&] { DecodeContainer(entry.bytes); },
               static_cast<double>(walk.elements()), repetitions);
    std::printf("%-56s %8llu elements: %.3f\n", entry.name.c_str(),
                static_cast<unsigned long long>(walk.elements()), weight);
    element = std::max(element, weight);
  }
  Print("element (the largest above)", element, quorvane::kElementWeight);

  EVP_PKEY* p256 = EVP_EC_gen("P-256");
  const Bytes ordinary = CertificateDer(p256);
  const double certificate =
      Weight([&] { DecodeCertificate(ordinary); }, 1, repetitions);
  Print("certificate (P-256, whole)", certificate,
        quorvane::kCertificateWeight);
  EVP_PKEY* rsa = EVP_RSA_gen(2048);
  const Bytes rsa_der = CertificateDer(rsa);
  Print("certificate (RSA-2048, whole)",
        Weight([&] { DecodeCertificate(rsa_der); }, 1, repetitions),
        quorvane::kCertificateWeight);
  EVP_PKEY* p521 = EVP_EC_gen("P-521");
  EVP_PKEY_set_utf8_string_param(
      p521, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "compressed");
  const Bytes compressed = CertificateDer(p521);
  Print("named point (P-521 compressed, less a certificate)",
        Weight([&] { DecodeCertificate(compressed); }, 1, repetitions) -
            certificate,
        quorvane::kNamedCurveKeyWeight);
  const Bytes slow = quorvane_testing::SlowCurveCertificate();
  Print("slow point (per point, of 2)",
        Weight([&] { DecodeCertificate(slow); }, 2, repetitions),
        quorvane::kExplicitPointWeight);
  const Bytes whole = quorvane_testing::SlowCurveCertificate(false);
  Print("explicit curve (points whole, less a certificate)",
        Weight([&] { DecodeCertificate(whole); }, 1, repetitions) - certificate,
        quorvane::kExplicitCurveWeight);
  PrintBinaryPoints(certificate, repetitions);
  EVP_PKEY_free(p256);
  EVP_PKEY_free(rsa);
  EVP_PKEY_free(p521);
  return 0;
}
