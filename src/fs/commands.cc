/*
 * Binds the names of the file commands to the workers that carry them out. Each registration
 * declares its arguments, and a small lambda pulls them out, calls one worker and turns its result
 * into JSON through one of the answer helpers. Work goes to the file lane of the blocking pool,
 * and a worker's error passes back unchanged to be turned into a message there. The export command
 * differs: it first spends a grant held in the app's state, and only then queues its write.
 */
#include "fs/commands.h"

#include "fs/binary_file.h"
#include "fs/export_file.h"
#include "fs/file_ops.h"
#include "fs/stamps.h"
#include "fs/text_file.h"

namespace app_lib::fs {

namespace {

using json = nlohmann::ordered_json;
using Work = std::function<Result<json>(Env&, const Args&)>;

// Adapts a worker's Result<T> to the JSON answer.
template <typename T, typename Encode>
Result<json> answer(Result<T> result, Encode encode) {
  // The encoder runs only on success, so it may use the value without checking. It also runs
  // before this function returns, which lets callers pass lambdas that capture their locals by
  // reference.
  if (!result.ok()) return result.error();
  return encode(result.value());
}

// For workers that have nothing to report: success reaches the page as JSON null, so it is told
// from failure by the kind of reply, not by the value.
Result<json> answer_null(Result<void> result) {
  if (!result.ok()) return result.error();
  return json(nullptr);
}

template <typename T>
Result<json> answer_value(Result<T> result) {
  return answer(std::move(result), [](const T& v) { return json(v); });
}

// File commands run on the file workers: a save must not wait behind git
// history or search work.
void on_blocking(Router& router, const char* name, std::vector<ArgSpec> args, Work work) {
  // The handler owns the work function and must keep it intact, since the same handler serves
  // every later call of the command.
  router.add({name, CommandMode::kAsync, std::move(args), [work = std::move(work)](CommandCall& call) {
                run_blocking(call, work, message_error, Lane::kFiles);
              }});
}

}  // namespace

void register_fs_commands(Router& router) {
  using T = ArgType;
  // Paths and roots are kPath: one holding NUL is refused before any worker.
  const ArgSpec path{"path", T::kPath}, root{"root", T::kPath}, from{"from", T::kPath}, to{"to", T::kPath},
      from_root{"fromRoot", T::kPath}, to_root{"toRoot", T::kPath}, content{"content", T::kString},
      bytes{"bytes", T::kBytes};
  // A page that already holds the text of a given hash is not sent it again:
  // the content comes back null when the file still hashes the same.
  on_blocking(router, "fs_read_text_file", {path, opt({"unlessHash", T::kString})}, [](Env& env, const Args& a) {
    // When the argument is left out this is empty and the content is sent whatever the hash.
    const auto unless = a.opt_string("unlessHash");
    return answer(fs_read_text_file_sync(env, a.string("path")), [&](const TextFileRead& read) {
      json out = read;
      // The file is still read and hashed on each call; only the reply gets shorter. The other
      // fields stay, so the page learns the current time and hash even when the text is left out.
      if (unless && *unless == read.hash) out["content"] = nullptr;
      return out;
    });
  });
  // With `withHash` the answer also carries the written text's hash, so the
  // next save can check the disk without reading the text back.
  on_blocking(router, "fs_write_text_file", {path, content, opt({"withHash", T::kBool})}, [](Env& env, const Args& a) {
    const bool with_hash = a.opt_boolean("withHash").value_or(false);
    const std::string& text = a.string("content");
    return answer(fs_write_text_file_sync(env, a.string("path"), text), [&](double mtime_ms) {
      // The answer has two shapes: a bare number by default and an object only when the hash was
      // asked for. Callers that do not send the flag rely on the bare number.
      return with_hash ? json{{"mtime_ms", mtime_ms}, {"hash", content_hash(text)}} : json(mtime_ms);
    });
  });
  // The root is optional here; without one the worker receives an empty optional and not an empty
  // string.
  on_blocking(router, "fs_create_text_file", {path, content, opt(root)}, [](Env& env, const Args& a) {
    return answer_value(
        fs_create_text_file_sync(env, a.string("path"), a.string("content"), a.opt_string("root")));
  });
  on_blocking(router, "fs_move_dir", {from, to, from_root, to_root}, [](Env& env, const Args& a) {
    return answer_null(fs_move_dir_sync(env, a.string("from"), a.string("to"), a.string("fromRoot"),
                                        a.string("toRoot")));
  });
  // Answers with a value, unlike the folder move above, which answers null.
  on_blocking(router, "fs_move_file", {from, to, from_root, to_root}, [](Env& env, const Args& a) {
    return answer_value(fs_move_file_sync(env, a.string("from"), a.string("to"), a.string("fromRoot"),
                                          a.string("toRoot")));
  });
  on_blocking(router, "fs_rename_dir", {from, to, root}, [](Env& env, const Args& a) {
    return answer_null(fs_rename_dir_sync(env, a.string("from"), a.string("to"), a.string("root")));
  });
  on_blocking(router, "fs_rename_file", {from, to}, [](Env& env, const Args& a) {
    return answer_value(fs_rename_file_sync(env, a.string("from"), a.string("to")));
  });
  on_blocking(router, "fs_copy_file", {{"src", T::kPath}, {"dest", T::kPath}, root}, [](Env& env, const Args& a) {
    return answer_null(fs_copy_file_sync(env, a.string("src"), a.string("dest"), a.string("root")));
  });
  on_blocking(router, "fs_trash_dir", {path, root}, [](Env& env, const Args& a) {
    return answer_null(fs_trash_dir_sync(env, a.string("path"), a.string("root")));
  });
  on_blocking(router, "fs_trash_file", {path}, [](Env& env, const Args& a) {
    return answer_null(fs_trash_file_sync(env, a.string("path")));
  });
  on_blocking(router, "fs_create_dir_all", {path, opt(root)}, [](Env& env, const Args& a) {
    return answer_null(fs_create_dir_all_sync(env, a.string("path"), a.opt_string("root")));
  });
  // A flag that is absent or sent as null counts as false, so both give the same result as an
  // explicit false.
  on_blocking(router, "fs_canonicalize", {path, opt({"existingDirectory", T::kBool})}, [](Env& env, const Args& a) {
    return answer_value(
        fs_canonicalize_sync(env, a.string("path"), a.opt_boolean("existingDirectory").value_or(false)));
  });
  on_blocking(router, "fs_canonical_files_present", {{"paths", T::kPathList}}, [](Env& env, const Args& a) {
    return answer_value(fs_canonical_files_present_sync(env, a.strings("paths")));
  });
  on_blocking(router, "fs_path_exists", {path}, [](Env& env, const Args& a) {
    return answer_value(fs_path_exists_sync(env, a.string("path")));
  });
  on_blocking(router, "fs_dir_exists", {path}, [](Env& env, const Args& a) {
    return answer_value(fs_dir_exists_sync(env, a.string("path")));
  });
  on_blocking(router, "fs_file_exists", {path}, [](Env& env, const Args& a) {
    return answer_value(fs_file_exists_sync(env, a.string("path")));
  });
  on_blocking(router, "fs_read_binary_file", {path, {"roots", T::kPathList}, {"maxBytes", T::kInteger}},
              [](Env& env, const Args& a) -> Result<json> {
    // The sign has to be checked before the cast below: -1 would turn into 18446744073709551615
    // and the size limit would no longer limit anything.
    int64_t max_bytes = a.integer("maxBytes");
    if (max_bytes < 0) {
      return Error::invalid_argument(
          "invalid args `maxBytes` for command `fs_read_binary_file`: expected a non-negative integer");
    }
    // The router answers JSON only, so the bytes travel as an array of
    // numbers, which the page turns into a byte array as it would a buffer.
    return answer(fs_read_binary_file_sync(env, a.string("path"), a.strings("roots"),
                                           static_cast<uint64_t>(max_bytes)),
                  [](const std::string& bytes) {
                    // Starts as an explicit array because a default JSON value is null, which is
                    // what an image of zero bytes would otherwise be sent as.
                    json out = json::array();
                    // The unsigned type matters: byte 0x89 has to go out as 137, but as a plain
                    // char it would be -119 on platforms where char is signed.
                    for (unsigned char b : bytes) out.push_back(b);
                    return out;
                  });
  });
  on_blocking(router, "fs_write_binary_file", {path, bytes, root}, [](Env& env, const Args& a) {
    return answer_null(fs_write_binary_file_sync(env, a.string("path"), a.bytes("bytes"), a.string("root")));
  });
  // Registered directly because the grant lives in the app's state, which the call can reach but a
  // worker, given only the environment and the arguments, cannot.
  router.add({"fs_write_export_file", CommandMode::kAsync, {path, bytes}, [](CommandCall& call) {
    auto grants = call.app.states().try_get<ExportGrants>();
    // Taking the grant uses it up before the write is queued, so a second call for the same path
    // is refused, even if the first write failed. An app state without a grant store is treated
    // like a path that was not chosen.
    if (!grants || !grants->take(call.args.string("path"))) {
      // Returning right after the rejection keeps it to one reply per call and queues no work.
      call.reply.reject(kExportNotChosen);
      return;
    }
    run_blocking(
        call,
        [](Env& env, const Args& a) {
          return answer_null(fs_write_export_file_sync(env, a.string("path"), a.bytes("bytes")));
        },
        message_error, Lane::kFiles);
  }});
}

}  // namespace app_lib::fs
