// The Wine registry file read through RegOpenKey and RegQueryValue, in a temporary prefix.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/Registry.h"
#include "platform/posix/RegistryText.h"

namespace dockgate::platform {
namespace {

using namespace std::string_literals;

// The key as RegOpenKey receives it, with single backslashes; GameSection writes the same path
// with doubled backslashes, as Wine stores it in the file.
const char* const GameKey = "Software\\Microsoft\\Microsoft Games\\Freelancer\\1.0";
const std::string GameSection =
    "[Software\\\\Microsoft\\\\Microsoft Games\\\\Freelancer\\\\1.0] 1700000000\n"
    "#time=1d9a7c3f0e5b2a0\n";
// A file header written before the sections, ending in a blank line.
const std::string Header = "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21\n\n#arch=win64\n\n";

// Sets WINEPREFIX to a temporary folder for the test and puts it back afterwards.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only an existing value is saved; a missing one leaves previous empty so TearDown unsets the
    // variable.
    if (const char* old = ::getenv("WINEPREFIX")) previous = old;
    ::setenv("WINEPREFIX", prefix.Path().c_str(), 1);
  }
  void TearDown() override {
    if (previous) {
      ::setenv("WINEPREFIX", previous->c_str(), 1);
    } else {
      ::unsetenv("WINEPREFIX");
    }
  }
  // Each call replaces the whole user.reg in the temporary prefix.
  void WriteRegistry(const std::string& text) { test::WriteText(prefix / "user.reg", text); }

  struct Query {
    std::uint32_t result = 0;
    // A type no query sets, so a failed lookup that leaves the type untouched still reads 0xDEAD.
    std::uint32_t type = 0xDEAD;
    std::uint32_t size = 0;
    std::string data;  // the bytes the call reported, when it succeeded
  };
  // Allocates one byte beyond bufferSize and fills it with 0xEE; if the call writes more than it
  // was allowed, that guard byte changes. Only the first size bytes are kept, and only on success.
  static Query QueryValue(Handle key, const std::string& name, std::uint32_t bufferSize) {
    Query query;
    std::vector<std::uint8_t> buffer(bufferSize + 1, 0xEE);
    query.size = bufferSize;
    query.result = RegQueryValue(key, name, &query.type, buffer.data(), &query.size);
    if (query.result == ErrorSuccess) query.data.assign(buffer.begin(), buffer.begin() + query.size);
    EXPECT_EQ(buffer[bufferSize], 0xEE) << "wrote past the buffer";
    return query;
  }

  test::TempFolder prefix;
  std::optional<std::string> previous;
};

// Little-endian UTF-16 bytes of an ASCII text, as Wine writes hex(N) string values.
std::string HexUtf16(const std::string& text) {
  // Each character becomes its byte in hex followed by a zero byte: "AB" gives "41,00,42,00".
  std::string out;
  for (char c : text) {
    char unit[16];
    std::snprintf(unit, sizeof unit, "%s%02x,00", out.empty() ? "" : ",", static_cast<unsigned char>(c));
    out += unit;
  }
  return out;
}

TEST_F(RegistryTest, ValuesReportTypeSizeAndAnsiBytes) {
  const std::string sig35(35, 'S');
  const std::string sig34(34, 'F');
  const std::string sig36(36, 'L');
  struct Case {
    std::string line;
    std::string name;
    std::uint32_t bufferSize;
    std::uint32_t result;
    std::uint32_t type;
    std::uint32_t size;
    std::string data;
  };
  // With a 36-byte buffer, 35 characters plus the added NUL fill it exactly, 34 leave one byte
  // spare, and 36 need 37, so the call reports ErrorMoreData with the size it needs and no data.
  const std::vector<Case> cases = {
      {"\"MPAccountNameSig\"=\"" + sig35 + "\"", "MPAccountNameSig", 36, ErrorSuccess, RegSz, 36, sig35 + '\0'},
      {"\"MPAccountNameSig\"=\"" + sig34 + "\"", "MPAccountNameSig", 36, ErrorSuccess, RegSz, 35, sig34 + '\0'},
      {"\"MPAccountNameSig\"=\"" + sig36 + "\"", "MPAccountNameSig", 36, ErrorMoreData, RegSz, 37, ""},
      {"\"MPAccountNameSig\"=str(2):\"" + sig35 + "\"", "MPAccountNameSig", 36, ErrorSuccess, RegExpandSz, 36, sig35 + '\0'},
      // 36 characters stored without a NUL: 36 bytes.
      {"\"MPAccountNameSig\"=hex(1):" + HexUtf16(sig36), "MPAccountNameSig", 36, ErrorSuccess, RegSz, 36, sig36},
      {"\"MPAccountNameSig\"=hex(2):" + HexUtf16("%A%") + ",00,00", "mpaccountnamesig", 36, ErrorSuccess, RegExpandSz, 4, "%A%\0"s},
      {"\"Count\"=dword:0000000a", "Count", 36, ErrorSuccess, RegDword, 4, "\x0a\0\0\0"s},
      {"\"Count\"=dword:ffFFffFF", "count", 4, ErrorSuccess, RegDword, 4, "\xff\xff\xff\xff"s},
      {"\"Blob\"=hex:de,ad,\\\n  be,ef,\\\n  01", "Blob", 36, ErrorSuccess, RegBinary, 5, "\xde\xad\xbe\xef\x01"s},
      {"\"Blob\"=hex:de,ad,be,ef", "BLOB", 3, ErrorMoreData, RegBinary, 4, ""},
      {"\"Empty\"=hex:", "Empty", 36, ErrorSuccess, RegBinary, 0, ""},
      {"\"Q\"=hex(b):01,00,00,00,00,00,00,00", "q", 36, ErrorSuccess, RegQword, 8, "\x01\0\0\0\0\0\0\0"s},
      {"\"Multi\"=hex(7):61,00,00,00,62,00,\\\n  00,00,00,00", "Multi", 36, ErrorSuccess, RegMultiSz, 5, "a\0b\0\0"s},
      {"\"Multi\"=str(7):\"a\\0b\\0\"", "Multi", 36, ErrorSuccess, RegMultiSz, 5, "a\0b\0\0"s},
      {"@=\"default\"", "", 36, ErrorSuccess, RegSz, 8, "default\0"s},
      {"\"Esc\"=\"a\\\\b\\\"c\\n\\r\\t\\x41\\101\\0z\"", "Esc", 36, ErrorSuccess, RegSz, 13, "a\\b\"c\n\r\tAA\0z\0"s},
      {"\"Wide\"=\"\\xe9\\x20ac\\xd83d\\xde00\"", "Wide", 36, ErrorSuccess, RegSz, 10, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\0"s},
      {"\"Lone\"=\"\\xd83dx\"", "Lone", 36, ErrorSuccess, RegSz, 5, "\xef\xbf\xbdx\0"s},
      {"\"Na\\\"me\"=\"v\"", "na\"ME", 36, ErrorSuccess, RegSz, 2, "v\0"s},
      {"\"Other\"=\"v\"", "MPAccountNameSig", 36, ErrorFileNotFound, 0xDEAD, 36, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The same value name is also written as "wrong" under a second key, so a lookup that reads
    // past the game's section returns the wrong text.
    WriteRegistry(Header + GameSection + c.line + "\n\n[Software\\\\Other] 1\n\"" + c.name + "\"=\"wrong\"\n");
    Handle key = NullHandle;
    ASSERT_EQ(RegOpenKey(RegistryRoot::CurrentUser, GameKey, &key), ErrorSuccess);
    const Query query = QueryValue(key, c.name, c.bufferSize);
    EXPECT_EQ(query.result, c.result);
    EXPECT_EQ(query.type, c.type);
    EXPECT_EQ(query.size, c.size);
    EXPECT_EQ(query.data, c.data);
    // Passing no type and no buffer must still succeed and give the full size, even for the cases
    // that failed with ErrorMoreData.
    std::uint32_t sizeOnly = 0;
    if (c.result != ErrorFileNotFound) {
      EXPECT_EQ(RegQueryValue(key, c.name, nullptr, nullptr, &sizeOnly), ErrorSuccess);
      EXPECT_EQ(sizeOnly, c.size);
    }
    RegCloseKey(key);
  }
}

TEST_F(RegistryTest, KeysMatchCaseInsensitivelyAndExistWithTheirSubkeys) {
  WriteRegistry(Header + GameSection + "\"MPAccountNameSig\"=\"x\"\n");
  struct Case {
    const char* key;
    std::uint32_t result;
  };
  // Matching ignores letter case and a trailing backslash, and a key named only as part of a
  // longer path opens too; a mere prefix of a name ("Micro") does not.
  const std::vector<Case> cases = {
      {GameKey, ErrorSuccess},
      {"software\\MICROSOFT\\microsoft games\\FREELANCER\\1.0", ErrorSuccess},
      {"Software\\Microsoft\\Microsoft Games\\Freelancer\\1.0\\", ErrorSuccess},
      {"Software\\Microsoft", ErrorSuccess},  // only named through its subkey
      {"", ErrorSuccess},
      {"Software\\Microsoft\\Microsoft Games\\Freelancer\\1.1", ErrorFileNotFound},
      {"Software\\Microsoft\\Microsoft Games\\Freelancer\\1.0\\Sub", ErrorFileNotFound},
      {"Software\\Micro", ErrorFileNotFound},
  };
  for (const Case& c : cases) {
    // A sentinel value so that a failed open can be seen to leave the handle untouched.
    Handle key = 12345;
    EXPECT_EQ(RegOpenKey(RegistryRoot::CurrentUser, c.key, &key), c.result) << c.key;
    if (c.result == ErrorSuccess) {
      EXPECT_NE(key, NullHandle);
      // A registry handle can also be released through the general CloseHandle.
      EXPECT_TRUE(CloseHandle(key));
    } else {
      EXPECT_EQ(key, 12345) << "a failed open leaves the handle alone";
    }
  }
}

TEST_F(RegistryTest, MissingFileIsAFailedOpenAndTheFileIsReadAtEveryOpen) {
  Handle key = NullHandle;
  // Before any user.reg exists, opening the key fails and the handle keeps its null value.
  EXPECT_EQ(RegOpenKey(RegistryRoot::CurrentUser, GameKey, &key), ErrorFileNotFound);
  EXPECT_EQ(key, NullHandle);

  WriteRegistry(Header + GameSection + "\"MPAccountNameSig\"=\"first\"\n");
  ASSERT_EQ(RegOpenKey(RegistryRoot::CurrentUser, GameKey, &key), ErrorSuccess);
  WriteRegistry(Header + GameSection + "\"MPAccountNameSig\"=\"second\"\n");
  // The values are read when the key is opened, so rewriting the file afterwards does not change
  // what this handle returns.
  EXPECT_EQ(QueryValue(key, "MPAccountNameSig", 36).data, "first\0"s);  // kept with the handle
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKey(RegistryRoot::CurrentUser, GameKey, &key), ErrorSuccess);
  EXPECT_EQ(QueryValue(key, "MPAccountNameSig", 36).data, "second\0"s);
  RegCloseKey(key);
  // After RegCloseKey the handle is no longer valid, so the query fails instead of reading freed
  // data.
  EXPECT_EQ(QueryValue(key, "MPAccountNameSig", 36).result, ErrorInvalidHandle);
}

TEST_F(RegistryTest, HomeWinePrefixIsTheDefault) {
  const char* oldHome = ::getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";
  ::unsetenv("WINEPREFIX");
  ::setenv("HOME", prefix.Path().c_str(), 1);
  test::MakeDirectory(prefix / ".wine");
  test::WriteText(prefix / ".wine/user.reg", Header + GameSection + "\"MPAccountNameSig\"=\"home\"\n");
  Handle key = NullHandle;
  const std::uint32_t result = RegOpenKey(RegistryRoot::CurrentUser, GameKey, &key);
  ::setenv("HOME", savedHome.c_str(), 1);
  ASSERT_EQ(result, ErrorSuccess);
  EXPECT_EQ(QueryValue(key, "MPAccountNameSig", 36).data, "home\0"s);
  RegCloseKey(key);
}

// Damaged files: what can be read is there, the rest is missing, nothing crashes.
TEST_F(RegistryTest, MalformedFilesLackWhatCannotBeRead) {
  const std::string good = "\"Good\"=\"yes\"\n";
  struct Case {
    std::string text;
    std::uint32_t openResult;
    bool goodPresent;  // the value "Good" can be read
    bool sigPresent;   // the value "MPAccountNameSig" can be read
  };
  // An unfinished section header hides the key completely, while a bad value only drops that
  // value. A continuation backslash swallows the next line, so "Good" disappears with the broken
  // hex value; stray bytes, comments, "#" lines, blank space around "=" and CRLF endings do not
  // hide later values.
  const std::vector<Case> cases = {
      {"", ErrorFileNotFound, false, false},
      {"\x01\x02\xff garbage\n\n\n", ErrorFileNotFound, false, false},
      {Header + "[Software\\\\Microsoft\\\\Microsoft Games\\\\Freelancer\\\\1.0\n" + good, ErrorFileNotFound, false, false},
      {Header + GameSection + good + "\"MPAccountNameSig\"=\"abc", ErrorSuccess, true, false},
      {Header + GameSection + good + "\"MPAccountNameSig\"=\"abc\\", ErrorSuccess, true, false},
      {Header + GameSection + good + "\"MPAccountNameSig\"=hex(1):61,00,\\", ErrorSuccess, true, false},
      {Header + GameSection + "\"MPAccountNameSig\"=hex(1):61,00,\\\n" + good, ErrorSuccess, false, false},
      {Header + GameSection + good + "\"MPAccountNameSig\"=hex:0g", ErrorSuccess, true, false},
      {Header + GameSection + good + "\"MPAccountNameSig\"=hex:0", ErrorSuccess, true, false},
      {Header + GameSection + good + "\"MPAccountNameSig\"=hex(zz):00", ErrorSuccess, true, false},
      {Header + GameSection + good + "\"MPAccountNameSig\"=dword:", ErrorSuccess, true, false},
      {Header + GameSection + good + "\"MPAccountNameSig\"=dword:123456789", ErrorSuccess, true, false},
      {Header + GameSection + good + "\"MPAccountNameSig\"=str(2:\"x\"", ErrorSuccess, true, false},
      {Header + GameSection + good + "\"MPAccountNameSig\"=unknown", ErrorSuccess, true, false},
      {Header + GameSection + good + "\"MPAccountNameSig\"", ErrorSuccess, true, false},
      {Header + GameSection + good + "\"MPAccountNameSig", ErrorSuccess, true, false},
      {Header + GameSection + "\xff\xfe\x00\n"s + good + "\"MPAccountNameSig\"=\"ok\"", ErrorSuccess, true, true},
      {Header + GameSection + "  \"MPAccountNameSig\"  =  \"ok\"\r\n" + good, ErrorSuccess, true, true},
      {Header + GameSection + "#class=\"x\"\n; comment\n" + good + "\"MPAccountNameSig\"=\"ok\"", ErrorSuccess, true, true},
      {"[Software\\\\Microsoft\\\\Microsoft Games\\\\Freelancer\\\\1.0]", ErrorSuccess, false, false},
      {"[", ErrorFileNotFound, false, false},
      {"\\", ErrorFileNotFound, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    WriteRegistry(c.text);
    Handle key = NullHandle;
    ASSERT_EQ(RegOpenKey(RegistryRoot::CurrentUser, GameKey, &key), c.openResult);
    // A failed open has no handle to query or close.
    if (c.openResult != ErrorSuccess) continue;
    EXPECT_EQ(QueryValue(key, "Good", 36).result == ErrorSuccess, c.goodPresent);
    EXPECT_EQ(QueryValue(key, "MPAccountNameSig", 36).result == ErrorSuccess, c.sigPresent);
    RegCloseKey(key);
  }
}

// A whole file cut at every length, and with every byte garbled in turn: reading it never
// fails other than by missing keys and values, and what stands before the damage is intact.
TEST(RegistryTextTest, EveryTruncationAndGarbledByteIsSafe) {
  const std::string full = Header + GameSection +
                           "\"MPAccountNameSig\"=\"" + std::string(35, 'S') + "\"\n"
                           "\"Esc\"=\"a\\\\b\\x20ac\\101\"\n"
                           "\"Count\"=dword:0000000a\n"
                           "\"Blob\"=hex:de,ad,\\\n  be,ef\n"
                           "\"Path\"=str(2):\"%SystemRoot%\"\n"
                           "@=\"x\"\n\n[Software\\\\Other] 1\n\"v\"=\"w\"\n";
  std::size_t opened = 0;
  // Counts the variants in which the key opened. The size limit stops decoding that produces far
  // more data than the input text holds.
  auto probe = [&](const std::string& text) {
    const auto values = posix::ReadRegistryKey(text, GameKey);
    if (!values) return;
    ++opened;
    for (const auto& [name, value] : *values) {
      EXPECT_LE(value.data.size(), text.size() * 3) << name;
    }
  };
  // Every prefix, from the empty text to the whole file.
  for (std::size_t length = 0; length <= full.size(); ++length) probe(full.substr(0, length));
  for (std::size_t at = 0; at < full.size(); ++at) {
    // Each position is replaced in turn by each of these seven characters, which can end strings,
    // lines or sections or start escapes.
    for (const char garbage : {'\\', '"', '\n', '\0', '[', ']', '\xff'}) {
      std::string text = full;
      text[at] = garbage;
      probe(text);
    }
  }
  // At least one variant must open, or the loop above checked nothing.
  EXPECT_GT(opened, 0u);

  // "\"Count\"" has 7 characters, so adding 10 stops the text at "\"Count\"=dw", in the middle of
  // that line; the values before it must stay whole and Count must be missing.
  const auto cut = posix::ReadRegistryKey(full.substr(0, full.find("\"Count\"") + 10), GameKey);
  ASSERT_TRUE(cut.has_value());
  // The stored names are in lower case. "\\\\" becomes one backslash, \x20ac becomes its three
  // UTF-8 bytes, \101 becomes 'A', and the string ends with a NUL.
  EXPECT_EQ(cut->at("esc").data, "a\\b\xe2\x82\xac" "A\0"s);
  EXPECT_EQ(cut->at("mpaccountnamesig").type, RegSz);
  EXPECT_EQ(cut->count("count"), 0u);
}

}  // namespace
}  // namespace dockgate::platform
