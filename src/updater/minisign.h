#pragma once

// Signatures in the minisign format over Ed25519: a public key file (a
// comment line and the base64 of "Ed", an 8-byte key id and the 32-byte key)
// and a signature file (a comment line, the base64 of the algorithm, the key
// id and the 64-byte signature, a trusted comment line, and the base64 of the
// signature over that signature and the trusted comment). "ED" signs the
// BLAKE2b-512 hash of the data instead of the data.

#include <array>
#include <cstdint>
#include <string>

#include "core/result.h"

namespace app_lib::updater {

struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> public_key{};
};

// `text` is the key file's text, or that text in base64 (as configurations carry it).
Result<MinisignKey> parse_public_key(const std::string& text);

// `signature` is the signature file's text, or that text in base64 (as manifests carry it).
// Answers the trusted comment when both signatures verify.
Result<std::string> verify_minisign(const MinisignKey& key, const std::string& data, const std::string& signature);

}  // namespace app_lib::updater
