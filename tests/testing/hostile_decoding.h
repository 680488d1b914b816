#ifndef QUORVANE_TESTS_TESTING_HOSTILE_DECODING_H_
#define QUORVANE_TESTS_TESTING_HOSTILE_DECODING_H_

// The third part of the hostile set (hostile_containers.h): containers
// that cost nothing to derive and much to decode - element floods,
// certificates outside cert bags, public keys on explicit curves whose
// points must be decompressed - written as DER by hand, without a MAC
// unless a wrong password is to show that the refusal comes first.

#include <vector>

#include "hostile_containers.h"
#include "pkcs12_builder.h"

namespace quorvane_testing {

// A certificate whose public key and curve base are compressed points on
// an explicit curve over p = 15 * 2^654 + 1, the dearest square root within
// the field limit (or, not `compressed`, given whole). For the weights'
// measurement.
Bytes SlowCurveCertificate(bool compressed = true);
// The same on an explicit curve over the binary field (or ring, when the
// trinomial is reducible) GF(2)[z] / (z^degree + z^middle + 1).
Bytes BinaryCurveCertificate(int degree, int middle, bool compressed = true);

void AddHostileDecoding(const Identity& leaf, Costly costly,
                        std::vector<HostileContainer>* set);

}  // namespace quorvane_testing

#endif  // QUORVANE_TESTS_TESTING_HOSTILE_DECODING_H_
