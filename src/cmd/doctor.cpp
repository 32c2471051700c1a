#include "cmd/doctor.h"

#include "cmd/instance.h"
#include "repo.h"

Status run_doctor(const DoctorArgs&, const CommandContext& ctx) {
  // The checks run only against a repository that was just loaded; a missing one is the error.
  TRY(RepoContext repo, load_repo_context(ctx.repo_root));
  (void)repo;
  return not_implemented("doctor", "doctor");
}
