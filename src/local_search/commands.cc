/*
 * Connects the page's local search commands to the process-wide registry. The handlers do little
 * themselves: they note the registry's epoch where the work needs one, hand the work to the pool
 * and answer through the reply. Registrations are decoded before anything is queued, so a
 * malformed list changes nothing. Scan hits are written straight to JSON text, while heads and
 * baselines have to_json overloads that fix their field order.
 */
#include "local_search/commands.h"

#include <cmath>

#include "core/json_writer.h"
#include "ipc/record_reader.h"

namespace app_lib::local_search {

namespace {

using nlohmann::ordered_json;
using ipc::JsonNode;

// The readers in the table write into r through captured references and pointers, so r has to
// outlive read_record. Every field is required, yet content and mtime accept null: a record
// without content fails, one with a null content passes and leaves it unset.
Result<Registration> read_registration(const JsonNode& node) {
  Registration r;
  using namespace ipc;
  auto text = [](std::string* out) {
    // Captures the pointer by value, as the reader runs after text() has returned.
    return [out](const JsonNode& n) -> Result<void> {
      auto v = read_string(n);
      if (!v.ok()) return v.error();
      *out = std::move(v).value();
      return Ok();
    };
  };
  const std::vector<Field> fields = {
      {"id", true, text(&r.id)},
      {"path", true, text(&r.path)},
      {"content", true,
       [&r](const JsonNode& n) -> Result<void> {
         auto v = read_optional<std::string>(n, read_string);
         if (!v.ok()) return v.error();
         r.content = std::move(v).value();
         return Ok();
       }},
      {"mtime", true,
       [&r](const JsonNode& n) -> Result<void> {
         auto v = read_optional<double>(n, read_f64);
         if (!v.ok()) return v.error();
         r.mtime = v.value();
         return Ok();
       }},
      {"deferBaseline", true,
       [&r](const JsonNode& n) -> Result<void> {
         auto v = read_bool(n);
         if (!v.ok()) return v.error();
         r.defer_baseline = v.value();
         return Ok();
       }},
  };
  if (auto read = read_record(node, "Registration", fields); !read.ok()) return read.error();
  return r;
}

std::u16string needle_from(const nlohmann::json& units) {
  std::u16string out;
  out.reserve(units.size());
  for (const auto& u : units) {
    // The range is tested ahead of the cast below, since converting a double that does not fit is
    // undefined.
    const double v = u.get<double>();
    // Not a code unit: kept as a replacement character, never a rejection.
    out.push_back(v >= 0 && v <= 0xFFFF && std::floor(v) == v ? static_cast<char16_t>(v) : u'\uFFFD');
  }
  return out;
}

}  // namespace

// All or nothing: the first entry that fails ends the decoding with its error and drops those
// already read. Order and repeated ids are kept as given.
Result<std::vector<Registration>> registrations_from_args(const Args& args) {
  return ipc::decode_argument<std::vector<Registration>>(
      args, "entries", [](const JsonNode& list) -> Result<std::vector<Registration>> {
        std::vector<Registration> out;
        for (const auto& item : list.items) {
          auto r = read_registration(item);
          if (!r.ok()) return r.error();
          out.push_back(std::move(r).value());
        }
        return out;
      });
}

std::string search_hits_text(const std::vector<SearchHit>& hits) {
  // A size hint, not a limit: two brackets, then 48 per hit plus its id and twice its snippet. Id
  // "a" with a 12-unit snippet gives 2 + 48 + 1 + 24 = 75; match ranges are not counted.
  size_t estimate = 2;
  for (const auto& h : hits) estimate += 48 + h.id.size() + 2 * h.match.snippet.size();
  JsonTextWriter w(estimate);
  w.open('[');
  for (const auto& h : hits) {
    w.open('{');
    w.field("id", std::string_view(h.id));
    // A string of the snippet's code units, not an array of their numbers:
    // a common word hits most notes, and a snippet as numbers is four times
    // the text for the page to receive and parse.
    w.key("snippet");
    w.utf16_string(h.match.snippet);
    // Single-word hits carry none of these three, so their keys are left out instead of written as
    // null.
    if (h.match.phrase_match) w.field("contentPhraseMatch", *h.match.phrase_match);
    if (h.match.matched_terms) w.field("contentMatchedTerms", uint64_t{*h.match.matched_terms});
    if (h.match.ranges) {
      w.key("contentMatchRanges");
      w.open('[');
      for (auto [a, b] : *h.match.ranges) {
        w.open('[');
        w.number(uint64_t{a});
        w.number(uint64_t{b});
        w.close(']');
      }
      w.close(']');
    }
    w.close('}');
  }
  w.close(']');
  return w.take();
}

// An ordered_json keeps insertion order, so the order of these lines is the order of the fields in
// the answer.
void to_json(ordered_json& j, const IndexHead& h) {
  j["id"] = h.id;
  j["content"] = h.content;
  j["mtime"] = h.mtime;
  j["hash"] = h.hash;
  j["lossy"] = h.lossy;
  j["stable"] = h.stable;
  j["truncated"] = h.truncated;
  j["utf16Units"] = h.utf16_units;
}

void to_json(ordered_json& j, const IndexBaseline& b) {
  j["id"] = b.id;
  j["hash"] = b.hash;
  j["mtime"] = b.mtime;
  j["lossy"] = b.lossy;
}

void register_local_search_commands(Router& router) {
  using T = ArgType;
  const ArgSpec ids{"ids", T::kStringList};
  // Registrations refuse repeated keys, which only the arguments' text shows.

  router.add({"local_search_register", CommandMode::kAsync, {{"entries", T::kObjectList}}, [](CommandCall& call) {
    auto entries = registrations_from_args(call.args);
    if (!entries.ok()) return call.reply.reject(entries.error().detail());
    // Read before the work is queued, so the pool job carries the epoch of the call and not one
    // that moved while it waited.
    const uint64_t epoch = process_registry().epoch.load();
    run_on_pool(call, [entries = std::move(entries).value(), epoch](Env& env, const Args&, const Reply& reply) {
      auto count = local_search_register_sync(env, process_registry(), epoch, entries);
      if (!count.ok()) return reply.reject(count.error().detail());
      reply.resolve(count.value());
    });
  }, kKeepsArgsText});

  router.add({"local_search_remove", CommandMode::kAsync, {ids}, [](CommandCall& call) {
    const uint64_t epoch = process_registry().epoch.load();
    run_on_pool(call, [epoch](Env&, const Args& a, const Reply& reply) {
      reply.resolve(local_search_remove_sync(process_registry(), epoch, a.strings("ids")));
    });
  }});

  router.add({"local_search_clear", CommandMode::kAsync, {}, [](CommandCall& call) {
    const uint64_t epoch = process_registry().epoch.load();
    run_on_pool(call, [epoch](Env&, const Args&, const Reply& reply) {
      reply.resolve(local_search_clear_sync(process_registry(), epoch));
    });
  }});

  router.add({"local_search_heads", CommandMode::kAsync, {ids}, [](CommandCall& call) {
    run_on_pool(call, [](Env& env, const Args& a, const Reply& reply) {
      reply.resolve_record(local_search_heads_sync(env, process_registry(), a.strings("ids")));
    });
  }});

  // Uses no Env: the answer comes from the registry as it was registered, whereas heads show the
  // file's present text.
  router.add({"local_search_baselines", CommandMode::kAsync, {ids}, [](CommandCall& call) {
    run_on_pool(call, [](Env&, const Args& a, const Reply& reply) {
      reply.resolve_record(local_search_baselines_sync(process_registry(), a.strings("ids")));
    });
  }});

  router.add({"local_search_links", CommandMode::kAsync, {ids, opt({"needles", ArgType::kStringList})}, [](CommandCall& call) {
    run_on_pool(call, [](Env& env, const Args& a, const Reply& reply) {
      reply.resolve(local_search_links_sync(env, process_registry(), a.strings("ids"), a.opt_strings("needles").value_or(std::vector<std::string>{})));
    });
  }});

  router.add({"local_search_scan", CommandMode::kAsync,
              {{"generation", T::kInteger}, {"needle", T::kNumberList}, {"fallbackLength", T::kInteger}},
              [](CommandCall& call) {
    const auto generation = static_cast<uint64_t>(call.args.integer("generation"));
    // begin_scan runs in the handler, ahead of the pool, so scans reach the registry in the order
    // their handlers run, whatever order the pool takes them in.
    const uint64_t epoch = begin_scan(process_registry(), generation);
    run_on_pool(call, [generation, epoch](Env& env, const Args& a, const Reply& reply) {
      // A negative length is clamped first; cast as it is, -1 would become 2^64 - 1.
      const auto fallback = static_cast<uint64_t>(std::max<int64_t>(0, a.integer("fallbackLength")));
      auto hits = local_search_scan_sync(env, process_registry(), generation, epoch, needle_from(a.json("needle")),
                                         fallback);
      reply.resolve_json_text(search_hits_text(hits));
    });
  }});
}

}  // namespace app_lib::local_search
