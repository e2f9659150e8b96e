/*
 * Exercises the update path from signature checking to the file swap without a network or a fixed
 * key. TestKey creates a fresh key pair and writes minisign texts, which the Minisign tests feed
 * to the parser and verifier directly. UpdaterTest places such texts in a manifest held in a map,
 * and its fetch function answers from that map while recording the addresses asked for. The
 * install test works on real files in a temporary directory and removes them at the end.
 */
#include "updater/updater.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

#include "config/app_config.h"

namespace app_lib::updater {
namespace {

std::string b64(const std::string& bytes) {
  // The length macro counts the terminating NUL, so the buffer can be returned as a C string
  // without its last byte.
  std::vector<char> out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  return out.data();
}

// A key pair and minisign files made the way the release tooling makes them.
struct TestKey {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  std::string id = "12345678";

  TestKey() {
    // sodium_init answers 0 the first time and 1 when already initialised, so building several
    // keys passes; only -1 is a failure.
    EXPECT_EQ(sodium_init() >= 0, true);
    crypto_sign_keypair(pk, sk);
  }
  std::string key_file() const {
    // The encoded record is 2 + 8 + 32 = 42 bytes: the algorithm, the key id and the public key.
    return "untrusted comment: minisign public key\n" + b64("Ed" + id + std::string(reinterpret_cast<const char*>(pk), 32)) + "\n";
  }
  std::string sign(const std::string& data, bool prehash = true, const std::string& comment = "timestamp:1") const {
    unsigned char sig[crypto_sign_BYTES];
    if (prehash) {
      unsigned char hash[crypto_generichash_BYTES_MAX];
      // The largest generichash output is 64 bytes, which with no key is the BLAKE2b-512 hash that
      // the "ED" form signs.
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
      crypto_sign_detached(sig, nullptr, hash, sizeof hash, sk);
    } else {
      crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk);
    }
    std::string sig_bytes(reinterpret_cast<const char*>(sig), sizeof sig);
    // The second signature covers the raw 64 signature bytes followed by the comment text alone,
    // without its "trusted comment: " label.
    std::string global_input = sig_bytes + comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()), global_input.size(), sk);
    return "untrusted comment: signature\n" + b64(std::string(prehash ? "ED" : "Ed") + id + sig_bytes) +
           "\ntrusted comment: " + comment + "\n" + b64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
  }
};

TEST(Minisign, VerifiesBothFormsAndRefusesAnyChange) {
  TestKey key;
  auto parsed = parse_public_key(b64(key.key_file()));  // as the configuration carries it
  ASSERT_TRUE(parsed.ok()) << parsed.error().detail();
  const std::string data = "the package bytes";
  // Each form is checked as plain text, then wrapped once more in base64, then against data one
  // byte longer.
  for (bool prehash : {true, false}) {
    std::string sig = key.sign(data, prehash);
    EXPECT_TRUE(verify_minisign(parsed.value(), data, sig).ok());
    EXPECT_TRUE(verify_minisign(parsed.value(), data, b64(sig)).ok());
    EXPECT_FALSE(verify_minisign(parsed.value(), data + "x", sig).ok());
  }
  std::string sig = key.sign(data);
  std::string forged_comment = sig;
  // The replacement has the same length and leaves both signatures as they were, so only the check
  // over the trusted comment can refuse it.
  forged_comment.replace(forged_comment.find("timestamp:1"), 11, "timestamp:2");
  EXPECT_FALSE(verify_minisign(parsed.value(), data, forged_comment).ok());
  TestKey other;
  EXPECT_FALSE(verify_minisign(parsed.value(), data, other.sign(data)).ok());  // same id, another key
  EXPECT_FALSE(verify_minisign(parsed.value(), data, "untrusted comment: x\nnot base64\n").ok());
}

TEST(Minisign, TheCompiledInKeyParses) {
  auto configured = parse_public_key(config::build_app_config().updater.pubkey);
  EXPECT_TRUE(configured.ok()) << configured.error().detail();
  TestKey key;
  EXPECT_TRUE(parse_public_key(key.key_file()).ok());
  // "AAAA" decodes to three bytes, far short of the 42 a key record needs.
  EXPECT_FALSE(parse_public_key("untrusted comment: x\nAAAA\n").ok());
}

TEST(UpdateVersions, NewerFollowsSemanticVersions) {
  // The rows cover numeric order ("0.1.10" over "0.1.9", "beta.2" under "beta.10"), a release over
  // its own pre-release, ignored build metadata, and texts that are no version, which are never
  // newer.
  struct Case {
    const char* candidate;
    const char* running;
    bool newer;
  } cases[] = {
      {"0.1.13", "0.1.12", true},  {"0.1.12", "0.1.12", false}, {"0.1.11", "0.1.12", false},
      {"0.2.0", "0.1.99", true},   {"0.1.10", "0.1.9", true},   {"1.0.0-beta.2", "1.0.0-beta.10", false},
      {"1.0.0", "1.0.0-rc.1", true}, {"1.0.0-rc.1", "1.0.0", false}, {"0.1.12+7", "0.1.12", false},
      {"0.1", "0.0.1", false},      {"x.y.z", "0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.candidate, c.running), c.newer) << c.candidate << " vs " << c.running;
}

class UpdaterTest : public ::testing::Test {
 protected:
  TestKey key;
  // Maps an address to the body it answers with; an address that is absent acts as a failed
  // request.
  std::map<std::string, std::string> served;
  std::vector<std::string> fetched;

  Updater make(const std::string& running = "0.1.12") {
    // Updater holds a mutex and can be neither copied nor moved, so it has to be built in the
    // return statement itself. The lambda captures the fixture, so later calls to serve are seen
    // by an existing Updater.
    return Updater({"https://u/latest.json", b64(key.key_file()), running},
                   [this](const std::string& url, int64_t, uint64_t max) -> Result<std::string> {
                     fetched.push_back(url);
                     auto it = served.find(url);
                     if (it == served.end()) return Error::unavailable("404");
                     // Keeps the contract of Fetch, under which a body over the limit fails
                     // instead of being cut short.
                     if (it->second.size() > max) return Error::invalid_argument("the download is larger than expected");
                     return it->second;
                   });
  }
  // The size is passed separately from the package so that a test can make the two disagree. The
  // signature goes in as base64, the way manifests carry it.
  void serve(const std::string& version, const std::string& package, const std::string& signature, uint64_t size) {
    nlohmann::json m = {{"version", version},
                        {"platforms", {{platform_key(), {{"url", "https://u/p"}, {"signature", b64(signature)}, {"size", size}}}}}};
    served["https://u/latest.json"] = m.dump();
    served["https://u/p"] = package;
  }
};

TEST_F(UpdaterTest, ANewerSignedPackageOfTheRightSizeIsKept) {
  serve("0.1.13", "NEWBIN", key.sign("NEWBIN"), 6);
  Updater u = make();
  auto found = u.check(1000);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value(), std::optional<std::string>("0.1.13"));
  ASSERT_TRUE(u.download(1000).ok());
  EXPECT_EQ(u.verified_package(), std::optional<std::string>("NEWBIN"));
}

TEST_F(UpdaterTest, RefusalsKeepNothing) {
  struct Case {
    const char* what;
    std::string version;
    std::string package;
    std::string signature;
    uint64_t size;
  };
  TestKey stranger;
  // Each row trips a different check. "NEWBIX" has the right length but the wrong bytes, and the
  // stranger's signature carries the same key id but comes from another key. Six bytes against a
  // stated 7 pass the fetch limit and fail the size comparison, while seven bytes against 6 are
  // refused by the fetch itself.
  const std::vector<Case> cases = {
      {"tampered", "0.1.13", "NEWBIX", key.sign("NEWBIN"), 6},
      {"signed by another key", "0.1.13", "NEWBIN", stranger.sign("NEWBIN"), 6},
      {"size differs", "0.1.13", "NEWBIN", key.sign("NEWBIN"), 7},
      {"larger than the manifest says", "0.1.13", "NEWBIN!", key.sign("NEWBIN!"), 6},
  };
  for (const auto& c : cases) {
    serve(c.version, c.package, c.signature, c.size);
    Updater u = make();
    // The check must succeed in these rows, so that the refusal comes from download and not from a
    // missing manifest.
    ASSERT_TRUE(u.check(1000).ok()) << c.what;
    EXPECT_FALSE(u.download(1000).ok()) << c.what;
    EXPECT_FALSE(u.verified_package()) << c.what;
  }
}

TEST_F(UpdaterTest, TheSameOrAnOlderVersionIsUpToDateAndNotFetched) {
  for (const char* version : {"0.1.12", "0.1.11"}) {
    serve(version, "OLD", key.sign("OLD"), 3);
    fetched.clear();
    Updater u = make();
    auto found = u.check(1000);
    ASSERT_TRUE(found.ok());
    EXPECT_FALSE(found.value()) << version;
    // check left nothing pending, so download stops before it fetches; the list below proves that
    // by holding the manifest address alone.
    EXPECT_FALSE(u.download(1000).ok());
    EXPECT_EQ(fetched, std::vector<std::string>{"https://u/latest.json"});
  }
}

TEST(InstallPackage, SwapsTheExecutableInWithOneRename) {
  char dir_template[] = "/tmp/pellimar-install-XXXXXX";
  std::string dir = mkdtemp(dir_template);
  std::string exe = dir + "/pellimar";
  std::ofstream(exe) << "OLD";
  ASSERT_TRUE(install_package(exe, "NEW BYTES", 42).ok());
  std::ifstream in(exe);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "NEW BYTES");
  struct stat st {};
  ASSERT_EQ(stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The rename consumed the staging file, so its name, built from the pid 42, must be gone.
  EXPECT_NE(access((exe + ".update-42").c_str(), F_OK), 0);
  // A directory that cannot take the staging file leaves the executable alone.
  chmod(dir.c_str(), 0555);
  // Root may write in spite of the directory's mode, so the refusal can only be expected for other
  // users.
  if (geteuid() != 0) {
    EXPECT_FALSE(install_package(exe, "OTHER", 43).ok());
  }
  // Write permission has to come back before the file and its directory can be removed.
  chmod(dir.c_str(), 0755);
  std::remove(exe.c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace app_lib::updater
