// Stand-ins for the instance-client and target helpers until the shared ones land.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "api.h"
#include "repo.h"
#include "result.h"

namespace seam {

// An opened client with the URL it was built for and where its token came from; the token itself
// is not a field.
struct InstanceClient {
  ApiClient api;
  std::string token_source;
  std::string base_url;
};

Result<InstanceClient> open_instance_client(const RepoContext& repo, const std::optional<std::string>& instance,
                                            std::string_view command);
using InstanceClientCache = std::map<std::string, Result<ApiClient>>;
// The result is a copy of the cache entry, which may be a remembered error.
Result<ApiClient> cached_instance_client(const RepoContext& repo, const std::string& alias, std::string_view command,
                                         InstanceClientCache& cache);
// Gives exactly one file; no match and several matches are both errors.
Result<std::filesystem::path> resolve_workflow_target(const RepoContext& repo, std::string_view command,
                                                      const std::filesystem::path& target);

}  // namespace seam
