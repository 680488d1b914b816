#!/usr/bin/env python3
"""Writes the hand-written seeds (seed-*) of the codec's and the plugin's
fuzz targets: values, calls and envelopes from the codec's byte tables, and
whole getCertificate and getIdentities requests over the reader's
committed seeds.

The committed seeds are one zip a target, fuzz/seeds/<target>_seed_corpus.zip.
`scripts/fuzz --unpack` unpacks them afresh into build-fuzz/seeds-committed/,
this writes its seeds there, and `scripts/fuzz --pack` packs them back: the
same tables give the same archives, byte for byte, so only a changed table
leaves something to commit. A row taken out of a table leaves its old seed
in the archive: take it out by hand (--unpack, rm, --pack).
"""
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
FUZZ = os.path.join(ROOT, "scripts", "fuzz")
READER = "fuzz_open_container"
WRITTEN = ["fuzz_codec_round_trip", "fuzz_decode_method_call",
           "fuzz_decode_response_envelope", "fuzz_plugin_message"]
# The folder of each target, as scripts/fuzz printed it (one a line).
FOLDERS = dict(zip(WRITTEN + [READER], (
    os.path.join(ROOT, line) for line in subprocess.run(
        [FUZZ, "--unpack", *WRITTEN, READER], check=True,
        stdout=subprocess.PIPE, text=True).stdout.splitlines())))

VALUES = [
    "00", "01", "02", "03 05 00 00 00", "03 FE FF FF FF",
    "04 FF FF FF FF FF FF FF FF",
    "06 00 00 00 00 00 00 00 00 00 00 00 00 00 F0 3F",
    "07 02 68 69", "07 00", "05 02 41 42", "08 02 01 02",
    "09 02 00 00 01 00 00 00 02 00 00 00", "09 00 00 00",
    "0A 01 00 00 00 00 00 00 01 00 00 00 00 00 00 00",
    "0B 01 00 00 00 00 00 00 00 00 00 00 00 00 F0 3F",
    "0E 01 00 00 00 00 80 3F", "0C 02 00 02",
    "0C 01 06 00 00 00 00 00 00 00 00 00 00 00 E0 3F",
    "0C 03 01 09 00 03 07 00 00 00", "0D 01 07 01 61 01",
    "0D 02 07 01 61 03 01 00 00 00 07 01 61 03 02 00 00 00",
    "0C 02 0F 01", "07 05 41 42", "07 FE 2C 01",
]
CALLS = [
    "07 01 6D 00", "07 01 6D 0D 01 07 01 61 01", "07 01 6D 00 FF",
    "05 01 6D 00", "07 01 6D", "03 01 00 00 00",
    # getCertificate with its two arguments
    "07 0E 67 65 74 43 65 72 74 69 66 69 63 61 74 65 0D 02 07 0B 63 65 72 "
    "74 69 66 69 63 61 74 65 08 02 30 00 07 08 70 61 73 73 77 6F 72 64 07 00",
]
ENVELOPES = [
    "00 00", "00 01", "01 07 01 45 00 00",
    "01 07 01 45 07 03 62 61 64 03 01 00 00 00", "01 07 00 00 00", "02",
    "00 06 00 00 00 00 00 00 00 00 00 00 00 00 F0 3F",
]


def write(target, rows):
    folder = FOLDERS[target]
    for i, row in enumerate(rows):
        with open(os.path.join(folder, "seed-%02d" % i), "wb") as out:
            out.write(bytes(int(b, 16) for b in row.split()))


write("fuzz_codec_round_trip", VALUES)
write("fuzz_decode_method_call", CALLS + VALUES)
write("fuzz_decode_response_envelope", ENVELOPES)
def size(n):
    if n < 254:
        return bytes([n])
    if n <= 0xFFFF:
        return bytes([254]) + n.to_bytes(2, "little")
    return bytes([255]) + n.to_bytes(4, "little")


def text(value):
    data = value.encode()
    return b"\x07" + size(len(data)) + data


def certificate_call(container, password, method="getCertificate",
                     identity=None):
    with open(container, "rb") as f:
        data = f.read()
    entries = (text("certificate") + b"\x08" + size(len(data)) + data +
               text("password") + text(password))
    if identity is not None:  # an int32
        entries += text("identity") + b"\x03" + identity.to_bytes(
            4, "little", signed=True)
    return (text(method) + b"\x0d" + (b"\x03" if identity is not None
                                      else b"\x02") + entries)


write("fuzz_plugin_message", CALLS)
# Whole requests over the reader's seeds (write_reader_seeds: one iteration
# a derivation), each with its own password: the reader's target always
# gives "secret", so the other passwords' paths are reached from here.
# getIdentities, and getCertificate for an identity past the only one.
REQUESTS = {
    "seed-real": ("modern-aes.p12", "secret", "getCertificate", None),
    "seed-empty-password": ("empty-password.p12", "", "getCertificate", None),
    "seed-non-ascii-password": ("non-ascii-password.p12", "pässwörd-Łódź",
                                "getCertificate", None),
    "seed-identities": ("two-cas.p12", "secret", "getIdentities", None),
    "seed-identity-1": ("modern-aes.p12", "secret", "getCertificate", 1),
}
for name, (container, password, method, identity) in REQUESTS.items():
    with open(os.path.join(FOLDERS["fuzz_plugin_message"], name),
              "wb") as out:
        out.write(certificate_call(os.path.join(FOLDERS[READER], container),
                                   password, method, identity))
subprocess.run([FUZZ, "--pack", *WRITTEN], check=True)
