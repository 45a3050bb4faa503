// _kestrune: the engine for Python. Every record it hands out is the command
// line's JSON object (RecordJson) turned into Python objects, so the field
// list lives in one place. The GIL is released while files are analysed.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "html/HtmlReport.h"
#include "json/RecordJson.h"
#include "kestrune/app/Batch.h"
#include "kestrune/app/Copies.h"
#include "kestrune/app/HeadlessWindow.h"
#include "kestrune/unpack/Unpack.h"

namespace py = pybind11;

namespace kestrune {
namespace {

using Json = nlohmann::ordered_json;

// Objects keep their key order, arrays become lists, null becomes None.
py::object ToPython(const Json& j) {
  switch (j.type()) {
    case Json::value_t::object: {
      py::dict d;
      for (const auto& [key, value] : j.items()) d[py::str(key)] = ToPython(value);
      return d;
    }
    case Json::value_t::array: {
      py::list l;
      for (const Json& value : j) l.append(ToPython(value));
      return l;
    }
    case Json::value_t::string:
      return py::str(j.get_ref<const std::string&>());
    case Json::value_t::boolean:
      return py::bool_(j.get<bool>());
    case Json::value_t::number_integer:
      return py::int_(j.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return py::int_(j.get<std::uint64_t>());
    case Json::value_t::number_float:
      return py::float_(j.get<double>());
    case Json::value_t::null:
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  return py::none();
}

// A Python value as JSON, for records given back to us: dicts with str
// keys, lists and tuples, str, bool, int, float and None. A record that
// holds itself would recurse without end: nesting is bounded.
Json FromPython(const py::handle& value, int depth) {
  if (depth > 64) throw py::value_error("html_report: a record nests more than 64 levels deep");
  if (value.is_none()) return Json();
  if (py::isinstance<py::bool_>(value)) return value.cast<bool>();
  if (py::isinstance<py::int_>(value)) {
    int overflow = 0;
    const long long small = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow == 0) return static_cast<std::int64_t>(small);
    const unsigned long long large = PyLong_AsUnsignedLongLong(value.ptr());
    if (PyErr_Occurred()) throw py::error_already_set();
    return static_cast<std::uint64_t>(large);
  }
  if (py::isinstance<py::float_>(value)) return value.cast<double>();
  if (py::isinstance<py::str>(value)) {
    // A name from os.fsdecode keeps its bytes (shown as \xNN on the page).
    PyObject* bytes = PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogateescape");
    if (!bytes) {
      PyErr_Clear();
      bytes = PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogatepass");
      if (!bytes) throw py::error_already_set();
    }
    const py::bytes held = py::reinterpret_steal<py::bytes>(bytes);
    return static_cast<std::string>(held);
  }
  if (py::isinstance<py::dict>(value)) {
    Json object = Json::object();
    for (const auto& [key, member] : py::reinterpret_borrow<py::dict>(value)) {
      if (!py::isinstance<py::str>(key))
        throw py::type_error("html_report: a record's keys must be str");
      object[FromPython(key, depth + 1).get<std::string>()] = FromPython(member, depth + 1);
    }
    return object;
  }
  if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
    Json array = Json::array();
    for (const py::handle member : value) array.push_back(FromPython(member, depth + 1));
    return array;
  }
  throw py::type_error("html_report: a record holds a " +
                       std::string(Py_TYPE(value.ptr())->tp_name) + ", which JSON cannot");
}

py::str HtmlReportOf(const py::iterable& records) {
  std::ostringstream out;
  HtmlReportWriter writer(out);
  for (const py::handle record : records) {
    if (!py::isinstance<py::dict>(record)) {
      throw py::type_error("html_report: every record must be a dict, not " +
                           std::string(Py_TYPE(record.ptr())->tp_name));
    }
    writer.Add(FromPython(record, 0));
  }
  writer.Finish();
  return py::str(std::move(out).str());
}

py::object Record(const FileResult& result) {
  return ToPython(RecordJson(result));
}

// str (surrogate escapes included), bytes or os.PathLike, as the bytes the
// system knows the path by: os.fsencode, as open() does.
std::filesystem::path PathFrom(const py::handle& path) {
  const py::bytes bytes = py::module_::import("os").attr("fsencode")(path);
  return std::filesystem::path(static_cast<std::string>(bytes));
}

// The engine of the calling thread (an engine runs one file at a time).
// Callers run many at once (thread pools, one Dask worker per core), so a
// run keeps to its thread.
Engine& ThreadEngine() {
  struct Held {
    HeadlessWindow window{[] { return std::string(); }};
    Engine engine{window};
    Held() {
      engine.helperThread = false;
      WindowLoads(engine);
    }
  };
  thread_local Held held;
  return held.engine;
}

// OSError picks FileNotFoundError, IsADirectoryError or PermissionError
// from the errno, as for open().
[[noreturn]] void RaisePathProblem(const PathProblem& problem, const py::handle& filename) {
  py::object code = py::none();
  switch (problem.kind) {
    case PathProblem::Kind::NotFound:
      code = py::int_(ENOENT);
      break;
    case PathProblem::Kind::IsDirectory:
      code = py::int_(EISDIR);
      break;
    case PathProblem::Kind::PermissionDenied:
      code = py::int_(EACCES);
      break;
    case PathProblem::Kind::NotRegular:
    case PathProblem::Kind::Other:
      break;
  }
  const py::object error =
      py::reinterpret_borrow<py::object>(PyExc_OSError)(code, problem.reason, filename);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

FileResult AnalysePath(const std::filesystem::path& path) {
  const py::gil_scoped_release release;
  return AnalyseInput(ThreadEngine(), BatchInput{path, std::nullopt});
}

py::object Analyse(const py::object& path) {
  const FileResult result = AnalysePath(PathFrom(path));
  if (result.skipped) RaisePathProblem(*result.skipped, path);
  return Record(result);
}

py::object AnalyseBytesRecord(const py::object& data, const py::object& name) {
  std::filesystem::path path = PathFrom(name);
  Py_buffer view;
  if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  std::string bytes(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
  PyBuffer_Release(&view);
  FileResult result;
  {
    const py::gil_scoped_release release;
    result = AnalyseBytesAt(ThreadEngine(), std::move(path), std::move(bytes));
  }
  return Record(result);
}

py::bytes Repair(const py::object& data) {
  Py_buffer view;
  if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  std::string bytes(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
  PyBuffer_Release(&view);
  std::optional<std::string> repaired;
  {
    const py::gil_scoped_release release;
    repaired = RepairBytes(ThreadEngine(), std::move(bytes));
  }
  if (!repaired) throw py::value_error("the repair did not hold: the file is left as it is");
  return py::bytes(*repaired);
}

py::bytes UnpackData(const py::object& data) {
  Py_buffer view;
  if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  UnpackResult unpacked;
  {
    const py::gil_scoped_release release;
    unpacked = UnpackFile(
        ByteView(static_cast<const std::uint8_t*>(view.buf), static_cast<std::size_t>(view.len)),
        kDefaultMaxUnpacked);
  }
  PyBuffer_Release(&view);
  if (!unpacked.bytes) throw py::value_error(unpacked.error);
  return py::bytes(reinterpret_cast<const char*>(unpacked.bytes->data()), unpacked.bytes->size());
}

py::object SkippedRecord(const py::object& path, const std::string& reason) {
  // An input known to be skipped never reaches the engine.
  return Record(AnalyseInput(
      ThreadEngine(), BatchInput{PathFrom(path), PathProblem{PathProblem::Kind::Other, reason}}));
}

// scan(): a Batch fed from a Python iterable. The paths are converted on the
// calling thread (it holds the GIL) a little ahead of the workers, which
// take them from a queue without touching Python, so the paths may come
// from a generator of any length.
class Scan {
 public:
  Scan(const py::iterable& paths, std::optional<unsigned> threads)
      : paths_(py::iter(paths)),
        threads_(threads.value_or(std::max(1u, std::thread::hardware_concurrency()))) {
    if (threads_ == 0) throw py::value_error("threads must be at least 1");
    batch_ = std::make_unique<Batch>(
        threads_, [this] { return Take(); }, [] { return std::string(); });
  }

  ~Scan() {
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
    }
    queued_.notify_all();
    batch_.reset();  // the workers finish the file in hand
  }

  Scan(const Scan&) = delete;
  Scan& operator=(const Scan&) = delete;

  py::object Next() {
    for (;;) {
      Feed();
      FileResult result;
      Batch::Wait wait = Batch::Wait::Pending;
      {
        const py::gil_scoped_release release;
        wait = batch_->Next(result, std::chrono::milliseconds(100));
      }
      if (wait == Batch::Wait::Ready) {
        ++delivered_;
        return Record(result);
      }
      if (wait == Batch::Wait::Done) {
        if (error_) {
          py::error_already_set error = std::move(*error_);
          error_.reset();
          throw error;
        }
        throw py::stop_iteration();
      }
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
  }

 private:
  // Converts paths until the queue holds more than the workers can take
  // before the next call. A path that cannot be converted ends the input;
  // its error is raised after the records before it.
  void Feed() {
    const std::size_t wanted = delivered_ + 2 * static_cast<std::size_t>(threads_) + 2;
    while (!exhausted_ && converted_ < wanted) {
      std::optional<std::filesystem::path> path;
      try {
        const py::object next = py::reinterpret_steal<py::object>(PyIter_Next(paths_.ptr()));
        if (!next) {
          if (PyErr_Occurred()) throw py::error_already_set();
        } else {
          path = PathFrom(next);
        }
      } catch (py::error_already_set& e) {
        error_ = std::make_unique<py::error_already_set>(std::move(e));
      }
      const std::lock_guard lock(mutex_);
      if (path) {
        queue_.push_back(std::move(*path));
        ++converted_;
      } else {
        exhausted_ = true;
      }
    }
    queued_.notify_all();
  }

  // A worker's next input; waits while the calling thread converts more.
  std::optional<BatchInput> Take() {
    std::unique_lock lock(mutex_);
    queued_.wait(lock, [&] { return !queue_.empty() || exhausted_ || closed_; });
    if (closed_ || queue_.empty()) return std::nullopt;
    BatchInput input{std::move(queue_.front()), std::nullopt};
    queue_.pop_front();
    return input;
  }

  py::object paths_;  // the iterator
  unsigned threads_;
  std::size_t converted_ = 0;
  std::size_t delivered_ = 0;
  std::unique_ptr<py::error_already_set> error_;

  std::mutex mutex_;  // guards the three below
  std::condition_variable queued_;
  std::deque<std::filesystem::path> queue_;
  bool exhausted_ = false;
  bool closed_ = false;

  std::unique_ptr<Batch> batch_;  // last: its workers use the members above
};

}  // namespace
}  // namespace kestrune

PYBIND11_MODULE(_kestrune, m) {
  using namespace kestrune;
  m.doc() = "The Kestrune engine: what a file tells about its packing with UPX.";
  m.attr("__version__") = KESTRUNE_VERSION;

  m.def("analyse", &Analyse, py::arg("path"),
        "Analyse the file at path (str, bytes or os.PathLike) and return its record:\n"
        "a dict with the fields of the JSON object of `kestrune --json`.\n"
        "Raises FileNotFoundError, IsADirectoryError, PermissionError or OSError when\n"
        "the path names no regular file that can be read.");
  m.def("analyse_bytes", &AnalyseBytesRecord, py::arg("data"), py::arg("name"),
        "Analyse bytes held in memory (any bytes-like object) and return the record a\n"
        "file at `name` (a path or URL, str or bytes) holding them gets: `path` is name\n"
        "as given, `name` its part after the last '/'.");
  m.def("repair", &Repair, py::arg("data"),
        "The bytes of a packed file (any bytes-like object) with every change made to\n"
        "stop its unpacking undone, as `kestrune --repair-to` writes them; the bytes\n"
        "unchanged when nothing is to be repaired. Raises ValueError when the repair\n"
        "does not hold.");
  m.def("unpack", &UnpackData, py::arg("data"),
        "The original program of a packed file (any bytes-like object), byte for byte\n"
        "as `kestrune --unpack-to` writes it, tampered copies too. Raises ValueError\n"
        "with the reason when the bytes hold no packed program that can be unpacked.");
  m.def("html_report", &HtmlReportOf, py::arg("records"),
        "One self-contained HTML page of many files' records (dicts from analyse, scan,\n"
        "kestrune.dask or json.loads of `kestrune --json` lines), as `kestrune --html`\n"
        "writes it: counts, charts, and a table to sort and filter whose rows open each\n"
        "file's report, tamper findings and JSON. Fields missing from a record are shown\n"
        "blank; the --summary object is left out.");
  m.def(
      "_record", [](const py::object& path) { return Record(AnalysePath(PathFrom(path))); },
      py::arg("path"),
      "The record of the file at path; a path that cannot be analysed gives a\n"
      "'skipped' record instead of an exception, as in scan().");
  m.def("_skipped", &SkippedRecord, py::arg("path"), py::arg("reason"),
        "The 'skipped' record of a path that could not be read, and why.");

  py::class_<Scan>(m, "Scan", "Records of many files, analysed in parallel, in input order.")
      .def("__iter__", [](Scan& self) -> Scan& { return self; })
      .def("__next__", &Scan::Next);
  m.def(
      "scan",
      [](const py::iterable& paths, std::optional<unsigned> threads) {
        return std::make_unique<Scan>(paths, threads);
      },
      py::arg("paths"), py::arg("threads") = py::none(),
      "Analyse every path of an iterable on `threads` workers (default: the number of\n"
      "cores) and yield their records in input order. A path that cannot be analysed\n"
      "gives a record with status 'skipped', as on the command line.");
}
