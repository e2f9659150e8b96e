#pragma once

#include <functional>
#include <nlohmann/json.hpp>

#include "core/result.h"
#include "git/runner.h"
#include "ipc/router.h"

namespace app_lib::git {

// Registers the eleven `git_` commands: each wrapper decodes its arguments,
// runs its `_sync` worker on the blocking pool and answers with the worker's
// JSON or rejects with its error record (`git_index_version` answers null
// for every problem). Also sweeps scratch files an earlier run left behind.
// The workers run git through `ctx`, which must outlive the router.
void register_git_commands(Router& router, GitContext& ctx);

enum class TaskFailure { kGitError, kPlainMessage };

// Runs `work` on the blocking pool and answers the call with its JSON or its
// error record (error_record). A worker that throws is a failed task: `git_task_failed`
// ("{command} task failed: {what}"), or that text alone for kPlainMessage.
void answer_from_pool(CommandCall& call, std::function<Result<nlohmann::ordered_json>()> work,
                      TaskFailure failure = TaskFailure::kGitError);

}  // namespace app_lib::git
