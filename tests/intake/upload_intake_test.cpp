/*
 * Tests the upload intake: upload_history takes a data URL as text, upload_history_file takes the
 * file's bytes, and each saves a copy under working_dir/data, prints one timestamped log line and
 * returns the record in a binary form when the file could be read. The helpers capture standard
 * output around each call, list the saved copies, split the output into lines and check the shape
 * of each log line and copy name. The tests cover rejected data URLs, which leave nothing written
 * or logged; readable and unreadable files; byte-exact copies of many sizes in both forms;
 * repeated and concurrent uploads; a file blocking the data directory; and a write that fails
 * partway.
 */
#include "upload_intake.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "intake_test_support.h"
#include "store_record.h"

namespace {

// Log head printed on a successful read; the line goes on with a timestamp that expect_log_line
// checks.
const std::string success_line = "新接收到一条客户端的数据, 数据正确, 时间:";
// Log head printed when the saved file could not be read as a history; the same timestamp follows
// it.
const std::string failure_line = "新接收到一条客户端的数据, 数据错误, 时间:";

// Builds a data URL with a fixed media type and a standard base64 payload, so "ab" becomes the
// payload "YWI=".
std::string data_url(std::string_view bytes) { return "data:application/octet-stream;base64," + base64(bytes); }

// Returns an empty list when the data directory does not exist, so tests can check that nothing
// was created. The order of directory_iterator is unspecified, so callers only compare sizes or
// check every entry.
std::vector<std::filesystem::path> saved_copies(const Scratch_dir& dir) {
  std::vector<std::filesystem::path> copies;
  if (!std::filesystem::exists(dir.path / "data")) return copies;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path / "data")) copies.push_back(entry.path());
  return copies;
}

// Splits the output on '\n'. A trailing newline adds no empty last line, and empty output gives an
// empty list.
std::vector<std::string> lines(const std::string& output) {
  std::vector<std::string> result;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// One upload with standard output captured; the record in its JSON form.
struct Upload {
  // Empty when upload_history returned nothing; otherwise the returned binary record is read back
  // and written again as JSON.
  std::optional<std::string> record;
  std::string output;
};

// How the page hands over a file: as a data URL given as text, or as its bytes.
enum class Sent { data_url, file };
// Tests loop over both forms so that each check covers the text path and the bytes path.
constexpr Sent both_forms[] = {Sent::data_url, Sent::file};

std::string form_name(Sent sent) { return sent == Sent::data_url ? "data URL" : "file"; }

// Uploads `bytes` in the form `sent`.
std::optional<std::string> upload_as(Sent sent, const std::string& bytes, const std::filesystem::path& working_dir) {
  return sent == Sent::data_url ? upload_history(data_url(bytes), working_dir)
                                : upload_history_file(bytes, working_dir);
}

// The catch block ends the stdout capture before rethrowing, because googletest allows only one
// capture at a time and an open capture would break the next test that starts one.
Upload upload(std::string_view contents, const Scratch_dir& dir) {
  testing::internal::CaptureStdout();
  Upload result;
  try {
    if (std::optional<std::string> uploaded = upload_history(contents, dir.path)) {
      result.record = write_store_json(read_store_binary(*uploaded));
    }
  } catch (...) {
    testing::internal::GetCapturedStdout();
    throw;
  }
  result.output = testing::internal::GetCapturedStdout();
  return result;
}

// Whether `text` has the shape of `pattern`, where '#' stands for any digit.
bool has_shape(std::string_view text, std::string_view pattern) {
  // The sizes must match first, because std::equal reads only text's length from pattern. For
  // example, "2019-08-10 12:00:00" matches "####-##-## ##:##:##". The cast to unsigned char keeps
  // isdigit defined for bytes above 127.
  return text.size() == pattern.size() && std::equal(text.begin(), text.end(), pattern.begin(), [](char t, char p) {
           return p == '#' ? std::isdigit(static_cast<unsigned char>(t)) != 0 : t == p;
         });
}

void expect_log_line(const std::string& line, const std::string& head) {
  // The head must be followed by exactly one timestamp and nothing else.
  EXPECT_TRUE(line.starts_with(head) && has_shape(std::string_view(line).substr(head.size()), "####-##-## ##:##:##"))
      << line;
}

bool is_saved_copy_name(std::string_view name) {
  constexpr std::string_view head = "History_";
  if (!name.starts_with(head)) return false;
  const std::string_view suffix = name.substr(head.size());
  // Accepts "History_" followed by 20 to 40 digits only, so a suffix of 19 digits or one
  // containing a letter fails.
  return suffix.size() >= 20 && suffix.size() <= 40 && has_shape(suffix, std::string(suffix.size(), '#'));
}

struct Bad_data_url {
  const char* what;
  const char* contents;
};

// Makes googletest print the case's label rather than its raw bytes when a case fails.
void PrintTo(const Bad_data_url& url, std::ostream* out) { *out << url.what; }

class BadDataUrl : public testing::TestWithParam<Bad_data_url> {};

// A malformed data URL must throw Bad_upload before the data directory exists and before any log
// line, so validation has to come ahead of every write.
TEST_P(BadDataUrl, EndsTheUploadBeforeAnythingIsWrittenOrLogged) {
  Scratch_dir dir;
  testing::internal::CaptureStdout();
  EXPECT_THROW(upload_history(GetParam().contents, dir.path), Bad_upload);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(std::filesystem::exists(dir.path / "data"));
}

// Each case is named by its what field, which googletest requires to hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadDataUrl,
    testing::Values(
        Bad_data_url{"empty", ""}, Bad_data_url{"no_comma", "data:application/octet-stream;base64AAAA"},
        Bad_data_url{"two_commas", "data:,AAAA,AAAA"}, Bad_data_url{"comma_in_payload", "data:;base64,AA,A"},
        Bad_data_url{"length_not_multiple_of_4", "data:;base64,AAAAA"},
        Bad_data_url{"whitespace", "data:;base64,AA\nA"}, Bad_data_url{"space", "data:;base64,AAA AAAA"},
        Bad_data_url{"url_safe_alphabet", "data:;base64,AA-_"}, Bad_data_url{"padding_inside", "data:;base64,AA==AAAA"},
        Bad_data_url{"three_pads", "data:;base64,A==="}, Bad_data_url{"only_pads", "data:;base64,===="},
        Bad_data_url{"pad_before_data", "data:;base64,A=AA"}, Bad_data_url{"non_ascii", "data:;base64,AAA\xC3\xA9"}),
    [](const auto& info) { return std::string(info.param.what); });

// Uploads a real browser history. The copy must hold the same bytes, exactly one success line is
// printed, and the record reads back with 21 visit rows and 5 search rows.
TEST(UploadHistory, SavesAHistoryFileAndReturnsItsRecord) {
  SKIP_WITHOUT_REAL_HISTORIES();
  Scratch_dir dir;
  const std::string bytes = file_bytes(real_history("artemis-chromium2022-schema51-History"));
  const Upload result = upload(data_url(bytes), dir);

  const auto copies = saved_copies(dir);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(is_saved_copy_name(copies[0].filename().string())) << copies[0].filename();
  EXPECT_EQ(file_bytes(copies[0]), bytes);

  const auto output = lines(result.output);
  ASSERT_EQ(output.size(), 1u);
  expect_log_line(output[0], success_line);

  ASSERT_TRUE(result.record);
  EXPECT_TRUE(result.record->starts_with(R"({"history_data":[[)"));
  const Padded_json json(*result.record);
  const auto record = read_store_json(json.view());  // checks 9 fields per visit row, 4 per search row
  ASSERT_TRUE(record);
  EXPECT_EQ(record->history_data.size(), 21u);
  ASSERT_TRUE(record->search_word);
  EXPECT_EQ(record->search_word->size(), 5u);
}

// A file whose search list cannot be read still counts as a success: the record keeps its visits
// and holds the string "error" in place of the search list.
TEST(UploadHistory, CarriesTheErrorMarkerWhenOnlyTheSearchListFails) {
  Scratch_dir dir;
  const Upload result = upload(data_url(file_bytes(fixture("no_search_terms.History"))), dir);
  expect_log_line(lines(result.output).at(0), success_line);
  ASSERT_TRUE(result.record);
  EXPECT_TRUE(result.record->ends_with(R"(,"search_word":"error"})"));
}

// With no visits the record holds an empty history_data array, followed by the search list.
TEST(UploadHistory, AcceptsAnEmptyVisitList) {
  Scratch_dir dir;
  const Upload result = upload(data_url(file_bytes(fixture("no_visits.History"))), dir);
  expect_log_line(lines(result.output).at(0), success_line);
  ASSERT_TRUE(result.record);
  EXPECT_TRUE(result.record->starts_with(R"({"history_data":[],"search_word":[[)"));
}

class UnreadableUpload : public testing::TestWithParam<const char*> {};

// For an unreadable file, both forms return nothing and print the failure line, yet the copy is
// still saved with the exact bytes. So the copy is written before the file is read.
TEST_P(UnreadableUpload, KeepsTheCopyLogsTheFailureAndGivesNoRecord) {
  const std::string bytes = file_bytes(fixture(GetParam()));
  for (Sent sent : both_forms) {
    SCOPED_TRACE(form_name(sent));
    Scratch_dir dir;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(upload_as(sent, bytes, dir.path));
    const auto output = lines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(output.size(), 1u);
    expect_log_line(output[0], failure_line);
    const auto copies = saved_copies(dir);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(file_bytes(copies[0]), bytes);
  }
}

// test_name turns the fixture file name into a valid test name.
INSTANTIATE_TEST_SUITE_P(Files, UnreadableUpload, testing::Values("zero_bytes.History", "not_a_database.History"),
                         [](const auto& info) { return test_name(info.param); });

// A data URL is decoded across its chunks and every padding; a file is saved as
// it is. Either way the saved copy holds exactly the file's bytes.
TEST(UploadHistory, SavesExactlyTheFilesBytesFromEitherForm) {
  // The fixed seed makes the large input the same on every run. 3 MiB + 2 bytes leaves a remainder
  // of 2 mod 3, so its base64 ends in one pad.
  std::mt19937 random(42);
  std::string large(3 * 1024 * 1024 + 2, '\0');
  for (char& c : large) c = static_cast<char>(random());
  std::string all_bytes;
  for (int c = 0; c < 256; ++c) all_bytes += static_cast<char>(c);

  // Sizes 0, 1, 2 and 3 cover an empty payload, two pads ("YQ=="), one pad ("YWI=") and none
  // ("YWJj"). all_bytes holds every byte value from NUL to 0xFF.
  for (const std::string& bytes :
       {std::string(), std::string("a"), std::string("ab"), std::string("abc"), all_bytes, large}) {
    for (Sent sent : both_forms) {
      Scratch_dir dir;
      testing::internal::CaptureStdout();
      // The returned record is ignored and the log is captured only to keep it out of the test
      // output; only the copy is checked.
      upload_as(sent, bytes, dir.path);
      testing::internal::GetCapturedStdout();
      const auto copies = saved_copies(dir);
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_EQ(file_bytes(copies[0]), bytes) << bytes.size() << " bytes as a " << form_name(sent);
    }
  }
}

// The second upload sends the same file as its bytes: it gets its own copy and
// the same record.
TEST(UploadHistory, EachUploadGetsItsOwnCopy) {
  // The second upload, sent as bytes, needs a copy name that differs from the first, and its
  // record must equal the first. So the record depends only on the file's bytes, not on the form.
  Scratch_dir dir;
  const std::string bytes = file_bytes(fixture("chrome.History"));
  testing::internal::CaptureStdout();
  const std::optional<std::string> first = upload_as(Sent::data_url, bytes, dir.path);
  const std::optional<std::string> second = upload_as(Sent::file, bytes, dir.path);
  const auto output = lines(testing::internal::GetCapturedStdout());
  EXPECT_EQ(saved_copies(dir).size(), 2u);
  ASSERT_EQ(output.size(), 2u);
  expect_log_line(output[0], success_line);
  expect_log_line(output[1], success_line);
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
}

// Eight threads upload the same data URL into one directory. Each writes only its own slot in
// records, so no lock is needed.
TEST(UploadHistory, UploadsSideBySideKeepTheirCopiesAndLinesWhole) {
  Scratch_dir dir;
  const std::string bytes = file_bytes(fixture("chrome.History"));
  const std::string contents = data_url(bytes);
  constexpr int uploads = 8;
  std::vector<std::optional<std::string>> records(uploads);

  testing::internal::CaptureStdout();
  {
    // The jthreads join when this block ends, so every upload has finished before the captured
    // output is read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < uploads; ++i)
      threads.emplace_back([&, i] {
        if (auto uploaded = upload_history(contents, dir.path)) records[i] = std::move(*uploaded);
      });
  }
  const auto output = lines(testing::internal::GetCapturedStdout());

  ASSERT_EQ(output.size(), static_cast<std::size_t>(uploads));
  // Every line must match the success shape, which shows that no two uploads' log lines were
  // interleaved.
  for (const auto& line : output) expect_log_line(line, success_line);
  const auto copies = saved_copies(dir);
  ASSERT_EQ(copies.size(), static_cast<std::size_t>(uploads));
  for (const auto& copy : copies) {
    EXPECT_TRUE(is_saved_copy_name(copy.filename().string())) << copy.filename();
    EXPECT_EQ(file_bytes(copy), bytes);
  }
  for (const auto& record : records) EXPECT_EQ(record, records[0]);
}

// A regular file named data blocks the directory. The upload must throw without logging and must
// leave that file's contents untouched.
TEST(UploadHistory, FailsWithoutALogLineWhenAFileNamedDataIsInTheWay) {
  Scratch_dir dir;
  { std::ofstream(dir.path / "data") << "in the way"; }
  testing::internal::CaptureStdout();
  EXPECT_THROW(upload_history(data_url("bytes"), dir.path), Bad_upload);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(file_bytes(dir.path / "data"), "in the way");
}

// The 3 MiB input is three times the 1 MiB file-size limit set below, so saving the copy fails
// partway in both forms.
TEST(UploadHistory, RemovesAPartlyWrittenCopy) {
  const std::string bytes(3 * 1024 * 1024, 'x');
  for (Sent sent : both_forms) {
    SCOPED_TRACE(form_name(sent));
    Scratch_dir dir;
    // Writes past 1 MiB fail with EFBIG instead of raising SIGXFSZ.
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    // SIGXFSZ is ignored here; otherwise the process would be killed rather than see the write
    // fail.
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    limited.rlim_cur = 1024 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

    testing::internal::CaptureStdout();
    EXPECT_THROW(upload_as(sent, bytes, dir.path), Bad_upload);
    const std::string output = testing::internal::GetCapturedStdout();
    // The old limit and handler are restored before the checks, so later file writes in the test
    // run are not capped.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previous_handler);

    EXPECT_EQ(output, "");
    // No copy may remain after the failure, so the partly written file has to be removed.
    EXPECT_TRUE(saved_copies(dir).empty());
  }
}

}  // namespace
