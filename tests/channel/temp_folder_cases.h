#pragma once

// Environments for the temporary-folder rule, shared by the in-process table
// and the test that asks the backend's runtime for its answer. Folders are
// named relative to a scratch folder that the test prepares:
//   rw/       writable          ro/   read-only (mode 0555)
//   plain     a regular file    gone  nothing at all
//   link      a link to rw/

#include <optional>
#include <string>

namespace kesta::test {

struct TempFolderCase {
  const char* name;
  // Values of TMPDIR, TEMP and TMP; nullptr leaves the variable unset. A
  // leading "@" stands for the scratch folder.
  const char* tmpdir;
  const char* temp;
  const char* tmp;
  // The expected socket folder ("@" for the scratch folder), where the
  // answer does not depend on who asks; nullptr where it does (read-only
  // folders are writable for root).
  const char* expected;
};

inline constexpr TempFolderCase TEMP_FOLDER_CASES[] = {
    {"tmpdir_writable", "@/rw", nullptr, nullptr, "@/rw"},
    {"tmpdir_trailing_slash", "@/rw/", nullptr, nullptr, "@/rw/"},
    {"tmpdir_link_kept_as_spelled", "@/link", nullptr, nullptr, "@/link"},
    {"tmpdir_unset_temp_set", nullptr, "@/rw", "@/link", "@/rw"},
    {"tmpdir_unset_tmp_set", nullptr, nullptr, "@/rw", "@/rw"},
    {"tmpdir_missing_folder", "@/gone", nullptr, "@/rw", "@/rw"},
    {"tmpdir_names_a_file", "@/plain", "@/rw", nullptr, "@/rw"},
    {"empty_values_skipped", "", "", "", "/tmp"},
    {"empty_tmpdir_then_tmp", "", nullptr, "@/rw", "@/rw"},
    {"all_unset", nullptr, nullptr, nullptr, "/tmp"},
    {"tmpdir_read_only", "@/ro", nullptr, "@/rw", nullptr},
    {"every_candidate_read_only", "@/ro", "@/ro", "@/ro", nullptr},
};

inline std::string expand_scratch(const char* value, const std::string& scratch) {
  std::string text(value);
  if (!text.empty() && text.front() == '@') text.replace(0, 1, scratch);
  return text;
}

}  // namespace kesta::test
