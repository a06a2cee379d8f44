// The back-end table: every scheme reaches its own back end, at make_driver() and at the first
// find, and an unknown one is told with the list of those there are.
#include "gpib/driver_factory.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>

#include "gpib/gpib.h"
#include "gpib/visa_resource.h"
#include "test_support.h"

namespace harkopix::gpib {
namespace {

using ::harkopix::testing::gpib_for;

Status made_by_factory(const std::string& text) {
  InterfaceUri u;
  Status s = parse_interface_uri(text, &u);
  if (!s.is_ok()) return s;
  std::unique_ptr<Driver> driver;
  return make_driver(u, &driver);
}

Status made_by_factory_into(const std::string& text, std::unique_ptr<Driver>* driver) {
  InterfaceUri u;
  Status s = parse_interface_uri(text, &u);
  return s.is_ok() ? make_driver(u, driver) : s;
}

TEST(DriverFactoryTest, UnknownSchemeNamesTheKnownOnes) {
  const Status s = made_by_factory("NoSuch:x");
  EXPECT_EQ(s.code(), Status::Code::kInvalid);
  EXPECT_EQ(s.message(),
            "interface \"NoSuch:x\": unknown scheme \"nosuch\" (known: ni488, prologix, vxi11, "
            "serial, sim)");
}

// A row whose scheme the URI parser cannot give (upper case, say) would never be picked, and of
// two rows with one scheme the second never; a description is one line of a help text.
TEST(DriverFactoryTest, EveryRowCanBePicked) {
  std::set<std::string_view> schemes;
  for (const Backend& b : backends()) {
    SCOPED_TRACE(b.scheme);
    EXPECT_TRUE(schemes.insert(b.scheme).second) << "a second row for the scheme";
    ASSERT_FALSE(b.scheme.empty());
    for (const char c : b.scheme)
      EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)) ||
                  std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '_')
          << c;
    EXPECT_NE(b.make, nullptr);
    EXPECT_FALSE(b.description.empty());
    EXPECT_LE(b.scheme.size() + 2 + b.description.size(), 78u) << b.description;
    EXPECT_EQ(b.description.find('\n'), std::string_view::npos);
  }
}

// Each back end refuses a host, a path or an option of "SCHEME://h/x?zz=1" in words of its
// own: the factory and the first find must give exactly those of the scheme's back end.
TEST(DriverFactoryTest, EachSchemeReachesItsOwnBackEnd) {
  const std::map<std::string_view, std::string> refusals = {
      {"ni488",
       "ni488 takes no host, only the path of a library: ni488:/usr/local/lib/libgpib.so.0"},
      {"prologix", "unknown option \"zz\" (known: baud, reset_delay, read_tmo_ms)"},
      {"vxi11", "unknown option \"zz\" (this interface takes none)"},
      {"serial", "unknown option \"zz\" (known: baud, flow, eol)"},
      {"sim", "sim takes no path or host, only options: sim?pad=5&fault=timeout"},
  };
  EXPECT_EQ(backends().size(), refusals.size());
  for (const Backend& b : backends()) {
    const std::string text = std::string(b.scheme) + "://h/x?zz=1";
    SCOPED_TRACE(text);
    const auto refusal = refusals.find(b.scheme);
    ASSERT_NE(refusal, refusals.end()) << "a back end this test does not know";
    const std::string expected = "interface \"" + text + "\": " + refusal->second;
    EXPECT_EQ(made_by_factory(text).message(), expected);
    Gpib g = gpib_for(text);
    const FindResult f = g.ibfind("GPIB0");
    EXPECT_LT(f.ud, 0);
    EXPECT_TRUE(f.result.failed());
    EXPECT_EQ(f.result.cause.message(), expected);
  }
}

// Whether an interface reaches a bus of addresses or one instrument is its back end's word,
// from its settings, before anything is opened; the facade tells it once the driver is made.
TEST(DriverFactoryTest, EachBackEndTellsWhatItReaches) {
  const struct {
    const char* interface;  // a URI or a VISA resource
    Reach reach;
  } cases[] = {
      {"sim", Reach::kBus},
      {"sim?pad=5", Reach::kBus},
      {"vxi11://h/gpib0", Reach::kBus},
      {"TCPIP::h::gpib0,7::INSTR", Reach::kBus},
      {"vxi11://h:1024/gpib1", Reach::kBus},
      {"vxi11://h/inst0", Reach::kOneInstrument},
      {"vxi11://h/INST3", Reach::kOneInstrument},
      {"TCPIP::h::INSTR", Reach::kOneInstrument},
      {"prologix:/dev/ttyUSB0", Reach::kBus},
      {"prologix://h:1234", Reach::kBus},
      {"ni488", Reach::kBus},
      {"ni488:/no/such/libgpib.so", Reach::kBus},
      {"serial:/dev/ttyUSB0", Reach::kOneInstrument},
      {"serial:/dev/ttyS0?baud=19200&flow=rtscts&eol=crlf", Reach::kOneInstrument},
      {"ASRL/dev/ttyUSB0::INSTR", Reach::kOneInstrument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interface);
    InterfaceUri uri;
    std::optional<int> address;
    ASSERT_TRUE(parse_interface(c.interface, &uri, &address).is_ok());
    std::unique_ptr<Driver> driver;
    ASSERT_TRUE(make_driver(uri, &driver).is_ok());
    EXPECT_EQ(driver->reach(), c.reach);
    // A Gpib knows it once it has the driver, and takes a bus until then.
    Gpib given(std::move(driver));
    EXPECT_EQ(given.reach(), c.reach);
    Gpib unmade([&uri](std::unique_ptr<Driver>* made, std::string* origin) {
      *origin = "a test";
      return make_driver(uri, made);
    });
    EXPECT_EQ(unmade.reach(), Reach::kBus);
    unmade.ibfind("NoSuchName");
    EXPECT_EQ(unmade.reach(), c.reach);
    EXPECT_EQ(unmade.interface_origin(), "a test");
  }
}

// The source is asked at the first find; one that fails gives the find its cause and is asked
// again at the next, and the origin it told stays for the advice.
TEST(DriverFactoryTest, TheDriverSourceIsAskedUntilItMakesOne) {
  int asked = 0;
  Gpib gpib([&asked](std::unique_ptr<Driver>* made, std::string* origin) {
    ++asked;
    *origin = "HARKOPIX_GPIB";
    if (asked == 1) return Status::invalid("interface \"x\"", "broken on purpose");
    return made_by_factory_into("sim", made);
  });
  EXPECT_EQ(asked, 0);
  FindResult f = gpib.ibfind("GPIB0");
  EXPECT_LT(f.ud, 0);
  EXPECT_EQ(f.result.cause.message(), "interface \"x\": broken on purpose");
  EXPECT_EQ(gpib.interface_origin(), "HARKOPIX_GPIB");
  EXPECT_TRUE(gpib.ibsic(0).failed());
  f = gpib.ibfind("GPIB0");
  EXPECT_EQ(f.ud, 0);
  EXPECT_FALSE(f.result.failed());
  gpib.ibfind("GPIB0");
  EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace harkopix::gpib
