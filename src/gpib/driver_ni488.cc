// The ni488 back end: the system's NI-488 compatible C library, loaded with dlopen at the first
// find and kept loaded until the driver goes. "ni488" tries these, in order, and uses the first
// that loads:
//   libgpib.so.0     linux-gpib's user library
//   libni4882.so     NI-488.2 for Linux, newer releases
//   libgpibapi.so.2  NI-488.2 for Linux, older releases
//   libgpibapi.so
// "ni488:/path/lib.so" loads exactly that file and nothing else. The names "GPIB0" and "DEV1"
// are looked up by the library in its own configuration.
//
// Each function is resolved by name, with the fallbacks that NI's newer library needs, whose
// header maps the classic names onto others: ibfind or ibfindA; ibtmo or ibconfig(ud, IbcTMO,
// v); ibpad or ibconfig(ud, IbcPAD, v). The status of a call comes from ThreadIbsta(),
// ThreadIberr() and ThreadIbcnt() (or ThreadIbcntl()) right after it, never from the global
// variables: ibcntl is 8 bytes in linux-gpib and 4 in NI's, and linux-gpib leaves the globals
// unset after some failed finds.
//
// Counts are long in linux-gpib and size_t in NI's library: on LP64 both are one 64-bit
// register, so a long is passed. NI declares the status functions as returning unsigned long,
// linux-gpib as int (ThreadIbcntl as long); they are read as int, whose 32 bits hold every
// value this back end can meet (no single call moves more than preferred_block_size()).
//
// linux-gpib writes its diagnostics to standard error ("failed to open configuration file",
// "libgpib: ibBoardOpen failed to open device file /dev/gpib0"). When those lines are captured
// (set_diagnostics), a failed find is worded from what the library said there as well as from
// its codes (ni488_cause.h): a missing configuration, a missing or forbidden device file and
// a name the configuration lacks each get their own words. linux-gpib is told from NI's
// library by its soname or by gpib_error_string(), a function NI's lacks.
//
// The library's own ibrdf is never called (linux-gpib's appends to an existing file): the
// read-to-file operation is built over rd() in gpib.cc.
//
// Waits in slices. A library call blocks until its own time-out (100 s for a hardcopy) and a
// signal does not end it, so the library's time-out of a device is never set above T1s: the
// device time-out that the program gives (tmo) is kept here and applied as a deadline over
// calls of at most a second each. A read that times out with no bytes is made again until that
// deadline or a request to stop; one that got bytes hands them over as a read without END;
// a write that timed out goes on with the bytes the library did not send (ibcnt). GPIB
// handshakes every byte, so a timed-out call loses nothing: the talker waits, and the next
// read takes up where the last one stopped; the next write goes on where the listener left
// off, with EOI on its last byte as one whole write would. A read that gives neither bytes nor
// an end counts as a time-out, so that a library answering nothing at once cannot hold the
// read-to-file operation in an endless loop. Each device remembers what the
// library was last told, so ibtmo (or ibconfig) is called only when the slice changes.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/stop_request.h"
#include "gpib/backend_settings.h"
#include "gpib/bus.h"
#include "gpib/bus_driver.h"
#include "gpib/driver_factory.h"
#include "gpib/ni488_cause.h"
#include "gpib/ni488_codes.h"

namespace harkopix::gpib {
namespace {

constexpr const char* kSearchList[] = {"libgpib.so.0", "libni4882.so", "libgpibapi.so.2",
                                       "libgpibapi.so"};

// ibconfig options
constexpr int IbcPAD = 0x1;
constexpr int IbcTMO = 0x3;

// The longest the library may block in one call; see the slices above.
constexpr int kSliceCode = T1s;
// A device's time-out before the program sets one: the default of NI's and linux-gpib's
// configuration tools.
constexpr int kDefaultTimeoutCode = T10s;

// The library's time-out for each call under the device time-out `code`.
int slice_code(int code) { return code == TNONE || code > kSliceCode ? kSliceCode : code; }

using Clock = std::chrono::steady_clock;
// A library may end its wait a little before the time-out it was given: that close to the
// deadline, the wait counts as over.
constexpr auto kEarlyEnd = std::chrono::milliseconds(5);
// Between two reads that gave neither bytes nor an end.
constexpr auto kEmptyReadPause = std::chrono::milliseconds(10);

using FindFn = int (*)(const char* name);
using UdFn = int (*)(int ud);
using UdValueFn = int (*)(int ud, int value);
using ConfigFn = int (*)(int ud, int option, int value);
using WrtFn = int (*)(int ud, const void* buffer, long count);
using RdFn = int (*)(int ud, void* buffer, long count);
using StatusFn = int (*)();

class Ni488Driver : public Driver {
 public:
  Ni488Driver(std::string uri_text, std::string path)
      : uri_text_(std::move(uri_text)), path_(std::move(path)) {}
  ~Ni488Driver() override {
    if (handle_) dlclose(handle_);
  }
  Ni488Driver(const Ni488Driver&) = delete;
  Ni488Driver& operator=(const Ni488Driver&) = delete;

  int find(std::string_view name, IbResult& result) override {
    const std::string doing = "finding " + std::string(name);
    if (!handle_) {
      Status s = load();
      if (!s.is_ok()) {
        result = result_from(s, 0, false);
        return -1;
      }
    }
    const std::string n(name);
    const DiagnosticLines::Mark mark = lines_ ? lines_->mark() : 0;
    const int ud = ibfind_(n.c_str());
    const StatusWords w = words();
    std::optional<std::vector<std::string>> said;
    if (ud < 0 && lines_) said = lines_->since(mark).lines;
    result = ni488_outcome({doing, n, ud < 0}, w, library_, said);
    if (ud < 0) return -1;
    // A board found again, or a descriptor number the library hands out anew, starts afresh.
    timing_[ud] = Timing{};
    return ud;
  }

  IbResult sic(int board) override {
    if (!handle_) return not_loaded();
    ibsic_(board);
    return outcome("clearing the interface", words());
  }

  IbResult tmo(int ud, int code) override {
    if (!handle_) return not_loaded();
    Timing* t = timing(ud);
    // Codes out of range go to the library as they are, which says what it thinks of them.
    if (!t || timeout_duration(code) == Timeout::zero()) {
      if (t) t->library_code = -1;
      return library_tmo(ud, code);
    }
    IbResult r = keep_slice(ud, *t, slice_code(code));
    if (!r.failed()) t->device_code = code;
    return r;
  }

  IbResult clr(int ud) override {
    if (!handle_) return not_loaded();
    // A clear is the same command sent again: nothing is lost by another try.
    return in_slices(ud, "clearing the device", [&] {
      ibclr_(ud);
      return outcome("clearing the device", words());
    });
  }

  IbResult pad(int ud, int address) override {
    if (!handle_) return not_loaded();
    if (ibpad_)
      ibpad_(ud, address);
    else
      ibconfig_(ud, IbcPAD, address);
    return outcome("setting the primary address", words());
  }

  IbResult wrt(int ud, std::span<const std::uint8_t> data) override {
    if (!handle_) return not_loaded();
    std::size_t sent = 0;
    return in_slices(ud, "writing to the device", [&] {
      const auto rest = data.subspan(sent);
      ibwrt_(ud, rest.data(), static_cast<long>(rest.size()));
      IbResult r = outcome("writing to the device", words());
      if (r.ibcnt > 0) sent += std::min(static_cast<std::size_t>(r.ibcnt), rest.size());
      r.ibcnt = static_cast<long>(sent);
      if (sent == data.size()) clear_time_out(r);  // every byte went: the write is done
      return r;
    });
  }

  IbResult rd(int ud, std::span<std::uint8_t> buffer) override {
    if (!handle_) return not_loaded();
    return in_slices(ud, "reading from the device", [&] {
      ibrd_(ud, buffer.data(), static_cast<long>(buffer.size()));
      IbResult r = outcome("reading from the device", words());
      // The count says how much of the buffer to use: never trust it beyond the buffer.
      if (r.ibcnt > static_cast<long>(buffer.size())) r.ibcnt = static_cast<long>(buffer.size());
      // Bytes that came before a time-out are handed over; the next read continues the message.
      if (r.ibcnt > 0) clear_time_out(r);
      if (r.ibcnt == 0 && !buffer.empty() && !(r.ibsta & (ERR | END))) {
        // Neither bytes nor an end: such replies count against the device time-out like
        // silence, at a pace that leaves the library and the processor some rest.
        std::this_thread::sleep_for(kEmptyReadPause);
        r = from_status(Status::timeout("reading from the device",
                                        "the driver gave neither bytes nor an end of message "
                                        "within the device time-out"),
                        0);
      }
      return r;
    });
  }

  void set_diagnostics(DiagnosticLines* lines) override { lines_ = lines; }
  // The NI-488 calls have no listen-only mode: a board hears a talker only once it is
  // addressed, by a controller that knows of it.
  Status listen_only() override { return cannot_listen("an NI-488 board"); }

  std::string library_name() const override {
    return handle_ && library_ == Ni488Library::kLinuxGpib ? "linux-gpib" : "";
  }

  // Each block is one call that must finish within the device time-out, and the progress of a
  // transfer is seen once per block: 16 KiB keeps both well in hand even on a slow
  // instrument, while the cost of a call (one system call in linux-gpib) stays negligible.
  std::size_t preferred_block_size() const override { return std::size_t{16} * 1024; }

 private:
  // The device time-out the program gave, and what the library was last told for the device.
  struct Timing {
    int device_code = kDefaultTimeoutCode;
    int library_code = -1;  // not known yet
  };

  StatusWords words() const { return {ThreadIbsta_(), ThreadIberr_(), ThreadIbcnt_()}; }

  // The one place where the library's status words become an IbResult (ni488_cause.h), for
  // any call but a find. `doing` says what the call was for ("writing to the device").
  IbResult outcome(const std::string& doing, const StatusWords& w) const {
    return ni488_outcome({doing, "", false}, w, library_, std::nullopt);
  }

  static IbResult not_loaded() {
    return result_from(Status::unavailable("GPIB call", "the NI-488 library is not loaded"), 0,
                       false);
  }

  static IbResult from_status(const Status& s, long count) { return result_from(s, count, false); }

  // A call that timed out after it moved bytes, seen as one that ended early without error.
  static void clear_time_out(IbResult& r) {
    if (!(r.ibsta & TIMO)) return;
    r.ibsta &= ~(ERR | TIMO);
    r.iberr = 0;
    r.cause = Status::ok();
  }

  // Makes the library call `once` with the library's time-out at most a slice, again after
  // each time-out until the device time-out has passed or a stop is requested. A descriptor
  // that find() did not give is left to the library as it is.
  template <typename Call>
  IbResult in_slices(int ud, const char* doing, Call once) {
    Timing* t = timing(ud);
    if (!t) return once();
    const auto deadline = deadline_after(timeout_duration(t->device_code));
    for (;;) {
      IbResult set = keep_slice(ud, *t, slice_code(t->device_code));
      if (set.failed()) return set;
      IbResult r = once();
      if (!(r.ibsta & TIMO)) return r;
      if (stop_requested()) return from_status(stop_status(doing), r.ibcnt);
      if (Clock::now() + kEarlyEnd >= deadline) return r;
    }
  }

  Timing* timing(int ud) {
    auto it = timing_.find(ud);
    return it == timing_.end() ? nullptr : &it->second;
  }

  IbResult library_tmo(int ud, int code) {
    if (ibtmo_)
      ibtmo_(ud, code);
    else
      ibconfig_(ud, IbcTMO, code);
    return outcome("setting the time-out", words());
  }

  // Tells the library the time-out `code` for the device unless it has it already.
  IbResult keep_slice(int ud, Timing& t, int code) {
    if (t.library_code == code) return from_status(Status::ok(), 0);
    IbResult r = library_tmo(ud, code);
    t.library_code = r.failed() ? -1 : code;
    return r;
  }

  Status failure(Status::Code code, std::string detail) const {
    return Status::with_code(code, "interface \"" + uri_text_ + "\"", std::move(detail));
  }

  // dlerror()'s text for a failed load of `name`, which it already starts with as "name: ".
  static std::string loader_text(const std::string& name) {
    std::string why = dlerror();
    if (why.rfind(name + ": ", 0) != 0) why = name + ": " + why;
    return why;
  }

  // Opens the given library or the first of the search list; on failure nothing stays open.
  Status load() {
    if (!path_.empty()) {
      void* h = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!h) return failure(Status::Code::kNotFound, "cannot load " + loader_text(path_));
      return resolve(h, path_);
    }
    std::string tried;
    for (const char* name : kSearchList) {
      void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (h) return resolve(h, name);
      const std::string why = loader_text(name);
      // A library that is there but does not load says why; one that is absent only adds to
      // the list.
      if (why.find("cannot open shared object file") == std::string::npos)
        return failure(Status::Code::kUnavailable, "cannot load " + why);
      tried += (tried.empty() ? "" : ", ") + std::string(name);
    }
    return failure(Status::Code::kNotFound, "no NI-488 library found (tried " + tried + ")");
  }

  // Looks up `name`, else `fallback`; false when neither is there.
  template <typename Fn>
  static bool bind(void* h, Fn* out, const char* name, const char* fallback = nullptr) {
    *out = reinterpret_cast<Fn>(dlsym(h, name));
    if (!*out && fallback) *out = reinterpret_cast<Fn>(dlsym(h, fallback));
    return *out != nullptr;
  }

  // Takes over the handle when every needed function is there; closes it otherwise.
  Status resolve(void* h, const std::string& file) {
    auto missing = [&](const std::string& names) {
      dlclose(h);
      return failure(Status::Code::kUnavailable, file + " has no function " + names);
    };
    if (!bind(h, &ibfind_, "ibfind", "ibfindA")) return missing("ibfind or ibfindA");
    bind(h, &ibconfig_, "ibconfig");
    if (!bind(h, &ibtmo_, "ibtmo") && !ibconfig_) return missing("ibtmo or ibconfig");
    if (!bind(h, &ibpad_, "ibpad") && !ibconfig_) return missing("ibpad or ibconfig");
    if (!bind(h, &ibsic_, "ibsic")) return missing("ibsic");
    if (!bind(h, &ibclr_, "ibclr")) return missing("ibclr");
    if (!bind(h, &ibwrt_, "ibwrt")) return missing("ibwrt");
    if (!bind(h, &ibrd_, "ibrd")) return missing("ibrd");
    if (!bind(h, &ThreadIbsta_, "ThreadIbsta")) return missing("ThreadIbsta");
    if (!bind(h, &ThreadIberr_, "ThreadIberr")) return missing("ThreadIberr");
    if (!bind(h, &ThreadIbcnt_, "ThreadIbcnt", "ThreadIbcntl"))
      return missing("ThreadIbcnt or ThreadIbcntl");
    // linux-gpib by its soname or by a function of its own that NI's library lacks.
    const std::string base = file.substr(file.rfind('/') + 1);
    library_ = base.rfind("libgpib.so", 0) == 0 || dlsym(h, "gpib_error_string") != nullptr
                   ? Ni488Library::kLinuxGpib
                   : Ni488Library::kOther;
    handle_ = h;
    return Status::ok();
  }

  const std::string uri_text_;
  const std::string path_;  // "" to search kSearchList
  void* handle_ = nullptr;  // set only when every function below is resolved
  FindFn ibfind_ = nullptr;
  UdFn ibsic_ = nullptr;
  UdValueFn ibtmo_ = nullptr;  // else ibconfig_
  UdFn ibclr_ = nullptr;
  UdValueFn ibpad_ = nullptr;  // else ibconfig_
  ConfigFn ibconfig_ = nullptr;
  WrtFn ibwrt_ = nullptr;
  RdFn ibrd_ = nullptr;
  StatusFn ThreadIbsta_ = nullptr;
  StatusFn ThreadIberr_ = nullptr;
  StatusFn ThreadIbcnt_ = nullptr;
  std::map<int, Timing> timing_;  // every descriptor that find() gave
  Ni488Library library_ = Ni488Library::kOther;
  DiagnosticLines* lines_ = nullptr;  // what reaches standard error, when it is captured
};

}  // namespace

Status make_ni488_driver(const InterfaceUri& uri, std::unique_ptr<Driver>* driver) {
  Ni488Settings settings;
  Status s = parse_ni488_settings(uri, &settings);
  if (!s.is_ok()) return s;
  *driver = std::make_unique<Ni488Driver>(std::move(settings.uri), std::move(settings.library));
  return Status::ok();
}

}  // namespace harkopix::gpib
