// Times the content scan over 10,000 generated notes (about 100 MB) for a
// common and a rare word, beside `rg -i -c WORD` over the same files in the
// same run, and the scan on one thread to show how it scales with cores.
//
//   ninja -C BUILD local_search_bench && BUILD/local_search_bench [FOLDER] [--notes N] [--rounds N] [--keep]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "local_search/registry.h"
#include "local_search/scan.h"
#include "local_search/text.h"
#include "shell/posix_env.h"

namespace ls = app_lib::local_search;

namespace {

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "local_search_bench: %s\n", why.c_str());
  std::exit(1);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <typename F>
double time_ms(F f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Notes of about 10 KB: common filler words, "common" in nine notes of ten,
// "zanzibarite" in one note of a thousand, some accented and Greek words.
std::string note_text(std::mt19937& rng, int index) {
  static const char* words[] = {"the", "note", "meeting", "project", "Idea", "draft", "réunion", "λόγος",
                                "plan", "review", "todo", "Markdown", "link", "[[page]]", "- item", "## Heading"};
  std::string text = "---\ntitle: Note " + std::to_string(index) + "\n---\n";
  std::uniform_int_distribution<size_t> pick(0, std::size(words) - 1);
  while (text.size() < 10'000) {
    text += words[pick(rng)];
    text += (rng() % 12 == 0) ? "\n" : " ";
  }
  if (index % 10 != 0) text.insert(text.size() / 2, " common ");
  if (index % 1000 == 7) text.insert(text.size() * 3 / 4, " Zanzibarite ");
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string base = std::filesystem::temp_directory_path().string();
  int notes = 10'000, rounds = 7;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--notes" && i + 1 < argc) notes = std::atoi(argv[++i]);
    else if (a == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else if (a == "--keep") keep = true;
    else base = a;
  }
  const std::string dir = base + "/pellimar-search-bench-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  app_lib::shell::PosixEnv env({[](app_lib::Task task) { task(); },
                                [](const std::string&) -> app_lib::Result<void> {
                                  return app_lib::Error::unavailable("no Trash in the bench");
                                }});
  std::mt19937 rng(42);
  std::vector<ls::Registration> entries;
  uint64_t bytes = 0;
  for (int i = 0; i < notes; ++i) {
    const std::string path = dir + "/note-" + std::to_string(i) + ".md";
    const std::string text = note_text(rng, i);
    bytes += text.size();
    std::ofstream(path, std::ios::binary) << text;
    entries.push_back({"id-" + std::to_string(i), path, std::nullopt, std::nullopt, true});
  }
  ls::Registry registry;
  if (!ls::local_search_register_sync(env, registry, 0, entries).ok()) die("register failed");
  std::printf("%d notes, %.1f MB, %u hardware threads\n", notes, bytes / 1e6, std::thread::hardware_concurrency());

  uint64_t generation = 0;
  auto scan = [&](const std::string& word, unsigned threads, size_t* hits) {
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
      ++generation;
      times.push_back(time_ms([&] {
        const uint64_t epoch = ls::begin_scan(registry, generation);
        *hits = ls::local_search_scan_sync(env, registry, generation, epoch, ls::to_utf16(word), word.size(), threads)
                    .size();
      }));
    }
    return median(times);
  };
  // `jobs` 0: ripgrep's own choice of threads.
  auto rg = [&](const std::string& word, unsigned jobs, size_t* files) {
    std::vector<double> times;
    const std::string cmd =
        "rg " + (jobs ? "-j" + std::to_string(jobs) + " " : std::string()) + "-i -c " + word + " " + dir + " | wc -l";
    for (int r = 0; r < rounds; ++r) {
      times.push_back(time_ms([&] {
        FILE* p = ::popen(cmd.c_str(), "r");
        if (!p) die("cannot run rg");
        unsigned long n = 0;
        if (std::fscanf(p, "%lu", &n) != 1) n = 0;
        ::pclose(p);
        *files = n;
      }));
    }
    return median(times);
  };
  const unsigned scan_threads = std::min(std::max(1u, std::thread::hardware_concurrency()), 8u);
  std::printf("%-12s %8s %10s %12s %12s %14s %8s %10s\n", "word", "hits", "scan ms", "1-thread ms", "rg -i -c ms",
              ("rg -j" + std::to_string(scan_threads) + " ms").c_str(), "rg files", "scan / rg");
  for (const std::string word : {"common", "zanzibarite"}) {
    size_t hits = 0, one_hits = 0, rg_files = 0;
    const double ms = scan(word, 0, &hits);
    const double one = scan(word, 1, &one_hits);
    const double ref = rg(word, 0, &rg_files);
    const double same_threads = rg(word, scan_threads, &rg_files);
    std::printf("%-12s %8zu %10.1f %12.1f %12.1f %14.1f %8zu %9.2fx\n", word.c_str(), hits, ms, one, ref,
                same_threads, rg_files, ms / ref);
  }
  if (!keep) std::filesystem::remove_all(dir);
  return 0;
}
