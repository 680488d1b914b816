#ifndef QUORVANE_TESTS_TESTING_HOSTILE_KEYS_H_
#define QUORVANE_TESTS_TESTING_HOSTILE_KEYS_H_

// The second half of the hostile set (hostile_containers.h): keys that
// cost more to decode than any real key, and parameters that no
// derivation or cipher can use.

#include <optional>
#include <string>
#include <vector>

#include "hostile_containers.h"
#include "pkcs12_builder.h"

namespace quorvane_testing {

// An entry that opens with kHostilePassword.
HostileContainer NewEntry(std::string name, Bytes bytes,
                          quorvane::OpenStatus expected,
                          bool names_problem = false);

// An algorithm, without parameters, whose OBJECT IDENTIFIER has the
// content octets `content`, as OpenSSL's decoder takes them.
AlgorPtr AlgorithmOfObjectId(const Bytes& content);

// The certificate of `leaf` in a section sealed under `seal`, its key
// plain in a section beside it, under `mac` where there is one.
Bytes CertificateSealed(const Identity& leaf, const Seal& seal,
                        const std::optional<Mac>& mac);

// Each key in a plain key bag of a container without a MAC, beside the
// certificate of `leaf`: it is decoded whatever the password.
// `mac_iterations`: the MAC's, where there is one.
void AddHostileKeys(const Identity& leaf, int mac_iterations,
                    std::vector<HostileContainer>* set);

// Each in the section that holds the certificate of `leaf` (once in its
// shrouded key), where only a decryption would fail.
void AddUnusableParameters(const Identity& leaf, int mac_iterations,
                           std::vector<HostileContainer>* set);

}  // namespace quorvane_testing

#endif  // QUORVANE_TESTS_TESTING_HOSTILE_KEYS_H_
