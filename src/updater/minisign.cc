/*
 * Checks minisign signatures with libsodium. parse_public_key turns key text into a key id and an
 * Ed25519 public key; verify_minisign uses them to check the data, then the trusted comment, and
 * returns that comment only when both signatures hold. Both functions accept their text plain or
 * wrapped in base64, split it into lines and check the size of each decoded block before reading
 * at fixed offsets. Each starts libsodium itself, so neither depends on the other having done so.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace app_lib::updater {

namespace {

std::optional<std::string> from_base64(const std::string& text) {
  // Decoded base64 is never longer than its text, so this size is enough. The null end pointer
  // passed below makes the decoder refuse input that it cannot consume to the end.
  std::vector<unsigned char> out(text.size());
  size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(out.data()), length);
}

// Accepts LF and CRLF endings. Empty lines are dropped, so the callers' indexes count non-empty
// lines only.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
    at = end + 1;
  }
  return out;
}

// The file's text, whether given as it is or in base64.
std::string file_text(const std::string& given) {
  // A colon is not in the base64 alphabet, so text containing "comment:" cannot be base64. Text
  // that fails to decode is passed on unchanged for the callers' line checks.
  if (given.find("comment:") != std::string::npos) return given;
  auto decoded = from_base64(given);
  return decoded ? *decoded : given;
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

Result<MinisignKey> parse_public_key(const std::string& text) {
  // sodium_init returns 1 when the library is already running, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return Error::internal("the signature library could not start");
  auto lines = lines_of(file_text(text));
  if (lines.size() < 2 || !starts_with(lines[0], "untrusted comment:"))
    return Error::invalid_argument("the update key is not a minisign public key");
  auto raw = from_base64(lines[1]);
  // The 42 bytes are a 2-byte algorithm tag, an 8-byte key id and a 32-byte key, hence the offsets
  // 2 and 10 below.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return Error::invalid_argument("the update key is not a minisign public key");
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.public_key.data(), raw->data() + 10, 32);
  return key;
}

Result<std::string> verify_minisign(const MinisignKey& key, const std::string& data, const std::string& signature) {
  if (sodium_init() < 0) return Error::internal("the signature library could not start");
  auto lines = lines_of(file_text(signature));
  if (lines.size() < 4 || !starts_with(lines[0], "untrusted comment:") || !starts_with(lines[2], "trusted comment: "))
    return Error::invalid_argument("the update signature is malformed");
  auto raw = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  // The first block is 2 + 8 + 64 = 74 bytes: tag, key id and signature. The second is a bare
  // 64-byte signature.
  if (!raw || raw->size() != 74 || !global || global->size() != crypto_sign_BYTES)
    return Error::invalid_argument("the update signature is malformed");
  const bool prehashed = raw->compare(0, 2, "ED") == 0;
  if (!prehashed && raw->compare(0, 2, "Ed") != 0) return Error::invalid_argument("the update signature is malformed");
  // Compared before any verification, so a signature made with a different key gets its own
  // message instead of the general failure.
  if (std::memcmp(raw->data() + 2, key.key_id.data(), 8) != 0)
    return Error::invalid_argument("the update was signed with another key");
  const auto* sig = reinterpret_cast<const unsigned char*>(raw->data() + 10);

  int verified;
  if (prehashed) {
    // With the "ED" tag the signature covers the unkeyed 64-byte BLAKE2b hash of the data; with
    // "Ed" it covers the data itself.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(sig, hash, sizeof hash, key.public_key.data());
  } else {
    verified = crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                           key.public_key.data());
  }
  if (verified != 0) return Error::invalid_argument("the update's signature does not verify");

  const std::string trusted = lines[2].substr(std::strlen("trusted comment: "));
  // The second signature covers the 64 bytes of the first followed by the comment without its
  // prefix. This ties the comment to this signature, so one copied from another signature file
  // fails.
  std::string signed_comment(reinterpret_cast<const char*>(sig), crypto_sign_BYTES);
  signed_comment += trusted;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key.public_key.data()) != 0)
    return Error::invalid_argument("the update's signature does not verify");
  return trusted;
}

}  // namespace app_lib::updater
