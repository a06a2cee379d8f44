// The table a back end's URI parser is checked against (gpib/backend_settings.h): each URI of
// the table parses as a URI; a good one gives settings that read, described in one line, as the
// table says, and a bad one fails with kInvalid and the table's message and leaves the settings
// as they were, every member (the settings' operator==).
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "base/status.h"
#include "gpib/interface_uri.h"

namespace harkopix::testing {

struct SettingsCase {
  const char* uri;
  std::string result;  // described(settings), or the message of the failure
};

// `parse` is a parse_*_settings function, `described` the settings in one line; `untouched`
// is what the settings hold before each parse, for the check that a failure leaves them so.
template <class Settings, class Parse, class Describe>
void check_settings_table(std::span<const SettingsCase> cases, const Settings& untouched,
                          Parse parse, Describe described) {
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.uri);
    gpib::InterfaceUri u;
    ASSERT_TRUE(gpib::parse_interface_uri(c.uri, &u).is_ok());
    Settings settings = untouched;
    const Status s = parse(u, &settings);
    if (s.is_ok()) {
      EXPECT_EQ(described(settings), c.result);
    } else {
      EXPECT_EQ(s.code(), Status::Code::kInvalid);
      EXPECT_EQ(s.message(), c.result);
      EXPECT_TRUE(settings == untouched) << "now " << described(settings);
    }
  }
}

}  // namespace harkopix::testing
