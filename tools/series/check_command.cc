#include "tools/series/check_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "platform/text/quote.h"
#include "tools/series/output.h"
#include "tools/series/rules.h"
#include "tools/series/series_file.h"

namespace series::internal {

namespace {

namespace fs = std::filesystem;

std::string counted(std::size_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

std::string shown(const fs::path& p) { return platform::text::QuoteUnprintable(p.string()); }

// The path made absolute and plain, so that two spellings of one folder compare equal.
fs::path normal(const fs::path& p) {
  std::error_code ec;
  fs::path n = fs::absolute(p.empty() ? fs::path(".") : p, ec).lexically_normal();
  if (n.filename().empty()) n = n.parent_path();
  return n;
}

bool isSeriesFolderName(const fs::path& dir) {
  const fs::path name = normal(dir).filename();
  return name == "cumulative" || name == "instant";
}

// Whether the folder's own name, after "." and "..", is cumulative.
bool isCumulative(const fs::path& dir) { return normal(dir).filename() == "cumulative"; }

// The working folder of the files in dir: the folder that holds it when
// it is an export's cumulative/ or instant/, else dir itself. One metric
// has one series file in a working folder.
fs::path workingFolder(const fs::path& dir) {
  return isSeriesFolderName(dir) ? normal(dir).parent_path() : normal(dir);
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
    reportSeveralFiles();
    line(fmt::format("{} checked, {} failed, {}", counted(checked_, "file", "files"), failed_,
                     counted(nonSeries_, "non-series entry", "non-series entries")));
    return {failed_ > 0 ? 1 : 0, err_};
  }

 private:
  // A series file seen, under the working folder it belongs to.
  struct seen {
    fs::path path;
    bool failed = false;
  };

  void exportOrFolder(const fs::path& dir) {
    const std::size_t before = seriesFiles_;
    bool working = false, listed = true;
    for (std::string_view kind : {"cumulative", "instant"}) {
      std::error_code ec;
      if (!fs::is_directory(dir / kind, ec)) continue;
      working = true;
      // A folder that cannot be listed is a failure of its own; the other
      // is checked still.
      listed = folder(dir / kind, kind == "cumulative") && listed;
    }
    if (!working) listed = folder(dir, isCumulative(dir));
    if (!listed || seriesFiles_ > before) return;
    // Nothing checked is no pass: an export that wrote nothing must not look like a good one.
    ++failed_;
    line(shown(dir) + (working ? ": no series file in cumulative/ or instant/"
                               : ": no series file, and no cumulative/ or instant/ folder in it"));
  }

  // Checks the series files of dir; false when it cannot be listed.
  bool folder(const fs::path& dir, bool cumulative) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    if (ec) {
      ++failed_;
      line(fmt::format("list {}: {}", shown(dir), platform::SystemErrorText(ec.value())));
      return false;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (ParseName(name)) {
        file(dir / name, cumulative, false);
      } else {
        ++nonSeries_;
        line(fmt::format("{}: not a series file", shown(dir / name)));
      }
    }
    return true;
  }

  void file(const fs::path& path, bool cumulative, bool mustBeNamed) {
    ++checked_;
    const std::optional<Name> name = ParseName(path.filename().string());
    const bool failed = !fileChecks(path, cumulative, mustBeNamed && !name);
    if (failed) ++failed_;
    if (!name) return;
    ++seriesFiles_;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return;  // a missing file stands for no metric
    auto& files = byMetric_[{workingFolder(path.parent_path()), name->MetricID}];
    if (!named_.insert(normal(path)).second) return;  // the same file named again
    files.push_back({path, failed});
  }

  // Reads and checks one file, telling its problems; whether it passed.
  bool fileChecks(const fs::path& path, bool cumulative, bool badName) {
    const std::string shownPath = shown(path);
    Findings findings;
    if (badName) findings.Add("name is not ID.DIGITS");
    auto [f, err] = SeriesFile::Open(path.string());
    if (!err) {
      SeriesCheck check(cumulative);
      for (;;) {
        auto [records, rerr] = f->Next();
        check.Add(records);
        err = rerr;
        if (err || records.empty()) break;
      }
      if (!err) check.Finish(f->TornBytes(), findings);
    }
    if (!err && !findings.Failed()) return true;
    for (const std::string& problem : findings.Shown()) line(shownPath + ": " + problem);
    if (findings.More() > 0) {
      line(fmt::format("{}: ... and {}", shownPath,
                       counted(findings.More(), "more problem", "more problems")));
    }
    if (err) line(err.Text());
    return false;
  }

  // One line for each metric with more than one series file in a working
  // folder, whose files then fail (the server would refuse them).
  void reportSeveralFiles() {
    for (auto& [key, files] : byMetric_) {
      if (files.size() < 2) continue;
      std::string names;
      for (seen& s : files) {
        names += (names.empty() ? "" : ", ") + shown(s.path);
        if (!s.failed) ++failed_;
        s.failed = true;
      }
      line(fmt::format("metric {} has several series files: {}", key.second, names));
    }
  }

  // Writes one line; after a failed write, none.
  void line(const std::string& text) {
    if (!err_) err_ = WriteText(out_, text + "\n");
  }

  platform::io::Writer& out_;
  std::size_t checked_ = 0;
  std::size_t failed_ = 0;
  std::size_t nonSeries_ = 0;
  std::size_t seriesFiles_ = 0;  // checked files with a series name
  std::map<std::pair<fs::path, std::uint32_t>, std::vector<seen>> byMetric_;
  std::set<fs::path> named_;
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
