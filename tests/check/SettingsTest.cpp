// Reading dockgate.ini.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "check/Settings.h"

namespace dockgate {
namespace {

// Checks LoadSettings, which reads the two transport settings from a name=value file. Also checks
// the process-wide pair SetTransportSettings and CurrentTransportSettings.
TEST(SettingsTest, ParsesNameValueLines) {
  // Names and values are trimmed of spaces, tabs and carriage returns. Lines starting with ; or #,
  // and lines without =, are skipped. Names match only in their exact case. A value runs from the
  // first = to the end of the line. A later line for the same name wins, and an empty value leaves
  // the field empty.
  const struct {
    std::string content;
    std::string url;
    std::string credentials;
  } cases[] = {
      {"checkServerUrl=http://h/dockgate/checkclient.exe\ncheckServerCredentials=dXNlcjpwYXNz\n",
       "http://h/dockgate/checkclient.exe", "dXNlcjpwYXNz"},
      {"  checkServerUrl  =  http://a/b \r\n\tcheckServerCredentials\t=\tQUJD\t\r\n", "http://a/b",
       "QUJD"},
      {"; checkServerUrl=http://no\n# checkServerCredentials=no\n\n   \ncheckServerUrl=http://yes",
       "http://yes", ""},
      {"checkServerCredentials=YQ==\n", "", "YQ=="},
      {"checkserverurl=http://case\nunknown=1\nno equals sign\n", "", ""},
      {"checkServerUrl=\ncheckServerCredentials=a=b\n", "", "a=b"},
      {"checkServerUrl=http://first\ncheckServerUrl=http://second\n", "http://second", ""},
      {"", "", ""},
  };
  // One file, rewritten for each case.
  test::TempFolder folder;
  const std::string path = folder / "dockgate.ini";
  for (const auto& c : cases) {
    ASSERT_TRUE(test::WriteTextFile(path, c.content));
    const TransportSettings settings = LoadSettings(path);
    EXPECT_EQ(settings.checkServerUrl, c.url) << c.content;
    EXPECT_EQ(settings.checkServerCredentials, c.credentials) << c.content;
  }
}

// A missing file gives empty settings rather than a failure.
TEST(SettingsTest, MissingFileLeavesSettingsEmpty) {
  test::TempFolder folder;
  const TransportSettings settings = LoadSettings(folder / "dockgate.ini");
  EXPECT_EQ(settings.checkServerUrl, "");
  EXPECT_EQ(settings.checkServerCredentials, "");
}

TEST(SettingsTest, ProcessWideSettingsAreWhatWasLastSet) {
  SetTransportSettings({"http://127.0.0.1:1/x", "QQ=="});
  EXPECT_EQ(CurrentTransportSettings().checkServerUrl, "http://127.0.0.1:1/x");
  EXPECT_EQ(CurrentTransportSettings().checkServerCredentials, "QQ==");
  SetTransportSettings({});
  EXPECT_EQ(CurrentTransportSettings().checkServerUrl, "");
}

}  // namespace
}  // namespace dockgate
