#ifndef QUORVANE_TOOLS_CONTAINER_HINT_H_
#define QUORVANE_TOOLS_CONTAINER_HINT_H_

// What a file that the plugin could not open as a PKCS#12 container looks
// like instead, for a person at a terminal: the plugin's reply only says
// "Couldn't embed the certificate". A look at the first bytes, never a
// decoder: the file is untrusted, and every read is bounded by its size.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane_host {

// A clause naming what `bytes` are, to follow the file's name: "is empty",
// "is PEM text (-----BEGIN CERTIFICATE-----), not a PKCS#12 container",
// "is text, ...", "is a certificate in DER, ...", "is cut short: ...".
std::string WhatTheFileIs(const std::vector<uint8_t>& bytes);

}  // namespace quorvane_host

#endif  // QUORVANE_TOOLS_CONTAINER_HINT_H_
