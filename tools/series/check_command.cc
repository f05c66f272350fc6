/*
 * Checks series files and reports on them through one checker, which gathers the counts and the
 * first write error of the whole run. Path sorts each argument into a file, a plain series folder
 * or a folder holding cumulative/ or instant/, and all of them end in file(), which reads one file
 * and prints its problems. Finish comes last, since it prints the totals and hands back the status
 * with any write error. RunCheck then flushes the buffer before it trusts that status.
 */
#include "tools/series/check_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

#include "tools/series/output.h"
#include "tools/series/rules.h"
#include "tools/series/series_file.h"

namespace series::internal {

namespace {

namespace fs = std::filesystem;

std::string counted(std::size_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// Whether the folder's own name, after "." and "..", is cumulative.
bool isCumulative(const fs::path& dir) {
  std::error_code ec;
  // An empty path, the parent of a bare file name, stands for the current folder. Made absolute,
  // "." in /data/cumulative normalizes to "/data/cumulative/", whose filename is empty because of
  // the final slash, hence the step to the parent path below.
  fs::path p = fs::absolute(dir.empty() ? fs::path(".") : dir, ec).lexically_normal();
  if (p.filename().empty()) p = p.parent_path();
  return p.filename() == "cumulative";
}

class checker {
 public:
  explicit checker(platform::io::Writer& out) : out_(out) {}

  void Path(const std::string& arg) {
    const fs::path p(arg);
    std::error_code ec;
    if (fs::is_directory(p, ec)) return exportOrFolder(p);
    // Whatever is not a folder comes here, a path that does not exist included; reading it then
    // decides.
    file(p, isCumulative(p.parent_path()), true);
  }

  platform::Result<int> Finish() {
    line(fmt::format("{} checked, {} failed, {}", counted(checked_, "file", "files"), failed_,
                     counted(nonSeries_, "non-series entry", "non-series entries")));
    // Entries that are not series files do not affect the status.
    return {failed_ > 0 ? 1 : 0, err_};
  }

 private:
  void exportOrFolder(const fs::path& dir) {
    // When either subfolder is there, the other entries of dir itself are not looked at.
    bool working = false;
    for (std::string_view kind : {"cumulative", "instant"}) {
      std::error_code ec;
      if (!fs::is_directory(dir / kind, ec)) continue;
      folder(dir / kind, kind == "cumulative");
      working = true;
    }
    if (!working) folder(dir, isCumulative(dir));
  }

  void folder(const fs::path& dir, bool cumulative) {
    std::vector<std::string> names;
    std::error_code ec;
    // increment(ec) reports an error where ++ would throw. Names are gathered before any file is
    // checked, so a listing that breaks off midway checks none of them.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    if (ec) {
      // Only failed_ rises here, not checked_, so a lone unlistable folder gives "0 files checked,
      // 1 failed".
      ++failed_;
      return line(fmt::format("list {}: {}", dir.string(), platform::SystemErrorText(ec.value())));
    }
    // A directory is listed in no particular order; sorting makes the report repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (ParseName(name)) {
        file(dir / name, cumulative, false);
      } else {
        ++nonSeries_;
        line(fmt::format("{}: not a series file", (dir / name).string()));
      }
    }
  }

  void file(const fs::path& path, bool cumulative, bool mustBeNamed) {
    ++checked_;
    const std::string shown = path.string();
    Findings findings;
    // Added before the contents are checked, so a bad name is shown first and takes one of the
    // maxShownProblems places.
    if (mustBeNamed && !ParseName(path.filename().string())) findings.Add("name is not ID.DIGITS");
    auto [contents, err] = ReadFile(shown);
    if (!err) CheckContents(contents, cumulative, findings);
    if (!err && !findings.Failed()) return;
    ++failed_;
    for (const std::string& problem : findings.Shown()) line(shown + ": " + problem);
    if (findings.More() > 0) {
      line(fmt::format("{}: ... and {}", shown,
                       counted(findings.More(), "more problem", "more problems")));
    }
    if (err) line(err.Text());
  }

  // Writes one line; after a failed write, none.
  void line(const std::string& text) {
    if (!err_) err_ = WriteText(out_, text + "\n");
  }

  platform::io::Writer& out_;
  std::size_t checked_ = 0;
  std::size_t failed_ = 0;
  std::size_t nonSeries_ = 0;
  platform::Error err_;
};

}  // namespace

int RunCheck(std::span<const std::string> paths, platform::io::BufferedWriter& out,
             platform::io::Writer& errors) {
  checker c(out);
  for (const std::string& p : paths) c.Path(p);
  auto [status, err] = c.Finish();
  if (!err) err = out.Flush();
  if (!err) return status;
  (void)WriteText(errors, fmt::format("series: {}\n", err));
  return 1;
}

}  // namespace series::internal
