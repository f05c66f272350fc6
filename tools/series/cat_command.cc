/*
 * Prints series files as text, one file after another in argument order. For each path RunCat
 * writes a heading when there are several, then catFile loads the records, narrows them to the
 * last few and prints them in the form AppendRecordLine gives. Failures take two ways: an
 * unreadable or torn file gets an error line and the next file still has its turn, while a failed
 * write to the output ends the run. Output is buffered, so it is flushed before each error line
 * and once at the end.
 */
#include "tools/series/cat_command.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>
#include <iterator>
#include <string_view>

#include "tools/series/output.h"

namespace series::internal {

namespace {

// An error line, after what out holds, so that the two streams keep their order on a terminal.
[[nodiscard]] platform::Error tell(platform::io::BufferedWriter& out, platform::io::Writer& errors,
                                   const std::string& line) {
  // A failed flush is what the caller gets, and the line is then not written; a failure of the
  // error stream itself is ignored.
  if (platform::Error err = out.Flush()) return err;
  (void)WriteText(errors, "series: " + line + "\n");
  return {};
}

[[nodiscard]] platform::Error printRecords(std::span<const Record> records,
                                           platform::io::BufferedWriter& out) {
  std::string line;
  for (const Record& r : records) {
    // AppendRecordLine only appends, so without this each line would repeat all the lines before
    // it.
    line.clear();
    AppendRecordLine(line, r);
    if (platform::Error err = WriteText(out, line)) return err;
  }
  return {};
}

// Prints one file; true when it was read whole.
[[nodiscard]] platform::Result<bool> catFile(const std::string& path,
                                             std::optional<std::size_t> last,
                                             platform::io::BufferedWriter& out,
                                             platform::io::Writer& errors) {
  auto [contents, err] = ReadFile(path);
  // The false marks the file as failed; the error beside it is tell's own, empty when the message
  // could be placed, so RunCat goes on to the next file.
  if (err) return {false, tell(out, errors, err.Text())};
  std::span<const Record> records(contents.Records);
  // Of 5 records a count of 2 leaves the 4th and 5th, and 0 leaves none. The size test is needed
  // because last() must not be asked for more elements than the span has.
  if (last && *last < records.size()) records = records.last(*last);
  if (platform::Error perr = printRecords(records, out)) return {false, perr};
  if (contents.TornBytes == 0) return {true, {}};
  const std::string torn = fmt::format("{}: torn last record: {} bytes after {} whole records",
                                       path, contents.TornBytes, contents.Records.size());
  return {false, tell(out, errors, torn)};
}

}  // namespace

void AppendRecordLine(std::string& out, const Record& r) {
  const std::time_t t = r.Time;
  fmt::format_to(std::back_inserter(out), "{:%Y-%m-%dT%H:%M:%SZ} {} {}\n", fmt::gmtime(t), r.Time,
                 r.Value);
}

int RunCat(std::span<const std::string> paths, std::optional<std::size_t> last,
           platform::io::BufferedWriter& out, platform::io::Writer& errors) {
  bool failed = false;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    platform::Error werr;
    if (paths.size() > 1)
      werr = WriteText(out, fmt::format("{}==> {} <==\n", i > 0 ? "\n" : "", paths[i]));
    if (!werr) {
      auto [whole, err] = catFile(paths[i], last, out, errors);
      // Once set, this stays set: a good file after a bad one does not bring the status back to 0.
      failed |= !whole;
      werr = err;
    }
    if (werr) {
      (void)WriteText(errors, fmt::format("series: {}\n", werr));
      return 1;
    }
  }
  // Short output may still sit wholly in the buffer, so a write failure can first show here and
  // must still change the status.
  if (platform::Error err = out.Flush()) {
    (void)WriteText(errors, fmt::format("series: {}\n", err));
    return 1;
  }
  return failed ? 1 : 0;
}

}  // namespace series::internal
