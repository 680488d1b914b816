#ifndef QUORVANE_TESTS_TESTING_HOSTILE_DECODING_H_
#define QUORVANE_TESTS_TESTING_HOSTILE_DECODING_H_

// The third part of the hostile set (hostile_containers.h): containers
// that cost nothing to derive and much to decode - element floods,
// certificates outside cert bags, keys and certificates on explicit curves
// whose points must be decompressed (hostile_curves.h) - written as DER by
// hand, without a MAC unless a wrong password is to show that the refusal
// comes first.

#include <vector>

#include "hostile_containers.h"
#include "pkcs12_builder.h"

namespace quorvane_testing {

void AddHostileDecoding(const Identity& leaf, Costly costly,
                        std::vector<HostileContainer>* set);

}  // namespace quorvane_testing

#endif  // QUORVANE_TESTS_TESTING_HOSTILE_DECODING_H_
