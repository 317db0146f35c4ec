// The `orvale` Python module: ROM sets, units and whole songs, with frames as
// NumPy arrays. Rendering runs without the interpreter lock, so units on
// several threads render at once.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <orvale/sc55.hpp>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <variant>

#include "song.h"
#include "unit_access.h"

namespace py = pybind11;
using orvale_py::BoundUnit;

namespace {

// Raised for everything the library refuses (a missing or damaged ROM file, a
// MIDI file it cannot read): the message is the library's own line.
PyObject* g_error = nullptr;

// Needs the interpreter lock, and g_error already created by the module's init. error_already_set
// picks up the pending Python exception when it is constructed, so PyErr_SetString has to come
// first.
[[noreturn]] void raise(const std::string& message) {
    PyErr_SetString(g_error, message.c_str());
    throw py::error_already_set();
}

// Tries the library's short keys first, then compares with the full names, case included. A miss
// is a ValueError listing the short keys, not an orvale.Error. The casts from int rely on the
// models being numbered from 0 without gaps.
orvale::Model parse_model(const std::string& text) {
    if (auto m = orvale::model_from_key(text)) return *m;
    for (int i = 0; i < orvale::kModelCount; ++i)
        if (text == orvale::model_name(orvale::Model(i))) return orvale::Model(i);
    std::string keys;
    for (int i = 0; i < orvale::kModelCount; ++i)
        keys += std::string(i ? ", " : "") + orvale::model_key(orvale::Model(i));
    throw py::value_error("unknown model '" + text + "' (one of " + keys + ")");
}

// Copying this struct copies only the shared pointer, so Python objects and units made from it
// hold the same set, which is freed when its last holder goes.
struct PyRoms {
    std::shared_ptr<const orvale::Roms> roms;
};

// Without a model the empty optional goes through to the library, which detects one. A bad model
// name raises ValueError before any file is touched.
PyRoms load_roms(const std::string& path, const std::optional<std::string>& model) {
    std::optional<orvale::Model> m;
    if (model) m = parse_model(*model);
    orvale::Error error;
    std::shared_ptr<const orvale::Roms> roms;
    {
        // The lock is released for this block alone and taken back at its closing brace, because
        // raise() below calls into Python. Only plain C++ objects may be used in here.
        py::gil_scoped_release unlocked;
        roms = orvale::load_roms(path, m, &error);
    }
    if (!roms) raise(error.message);
    return PyRoms{std::move(roms)};
}

// A unit and the guard that keeps two threads from running it at once (the
// interpreter lock is let go while it renders).
class PyUnit {
   public:
    explicit PyUnit(const PyRoms& roms) : unit_(make(roms)) {}

    // The unit is built only once the ROM set has loaded, so a loading failure raises from
    // load_roms() and no unit exists. It comes back in a unique_ptr because the atomic member
    // makes PyUnit impossible to copy or move.
    static std::unique_ptr<PyUnit> open(const std::string& path, const std::optional<std::string>& model) {
        return std::make_unique<PyUnit>(load_roms(path, model));
    }

    // This getter and the three after it do not take the Busy guard, so they answer while another
    // thread is rendering instead of raising. button_() relies on that too: it calls name() while
    // it holds the guard itself.
    std::string model() const { return orvale::model_key(unit_.model()); }
    std::string name() const { return orvale::model_name(unit_.model()); }
    uint32_t sample_rate() const { return unit_.sample_rate(); }
    // Each call makes a new Python object around the unit's set. The set stays alive through that
    // object even after the unit is gone.
    PyRoms roms() const { return PyRoms{unit_.roms()}; }

    // The arguments are checked before the guard is taken, and the interpreter lock is held
    // throughout. If another thread is rendering this unit, the call raises and does not wait.
    void post_midi(const py::buffer& data, std::optional<int64_t> frame) {
        // Negative values must be refused here because -1 is what the call below passes for "no
        // frame given".
        if (frame && *frame < 0) throw py::value_error("frame must be 0 or more");
        const py::buffer_info info = data.request();
        // The bytes are handed on as one pointer and a count, so they must lie side by side: a
        // uint8 slice such as a[::2] has a stride of 2 and is refused. The ndim test comes before
        // strides[0] is read, since a 0-D buffer has no strides.
        if (info.itemsize != 1 || info.ndim != 1 || (info.ndim == 1 && info.strides[0] != 1))
            throw py::type_error("post_midi takes bytes (or a 1-D array of uint8)");
        Busy busy(*this);
        unit_.post_midi(static_cast<const uint8_t*>(info.ptr), size_t(info.size), frame ? *frame : -1);
    }

    // Either checks the caller's array or allocates a new one, then fills it through one raw
    // pointer with the interpreter lock released. Everything that needs Python or NumPy is
    // therefore done before the unlocked block.
    py::array render(std::optional<py::ssize_t> frames, const std::string& dtype, py::object out) {
        const bool floats = dtype == "float32";
        if (!floats && dtype != "int16") throw py::value_error("dtype must be \"int16\" or \"float32\"");
        py::array array;
        if (!out.is_none()) {
            // Only an array itself: a cast would write into a converted copy.
            if (!py::isinstance<py::array>(out)) throw py::type_error("out must be a NumPy array");
            // Takes a further reference to the same object, which keeps its memory alive during
            // the unlocked render and makes the returned array the caller's own `out`.
            array = py::reinterpret_borrow<py::array>(out);
            const py::dtype type = array.dtype();
            // Kind and item size alone would also accept an array in the other byte order, such as
            // '>f4' on a little-endian machine, hence the separate isnative test.
            const bool right_type = (floats ? type.kind() == 'f' && type.itemsize() == 4
                                            : type.kind() == 'i' && type.itemsize() == 2) &&
                                    type.attr("isnative").cast<bool>();
            if (!right_type || array.ndim() != 2 || array.shape(1) != 2)
                throw py::value_error("out must be an array of shape (frames, 2) and dtype " + dtype +
                                     " in the machine's byte order");
            // The unit writes its frames as one unbroken run. For int16 a row takes 4 bytes, but
            // buf[::2] steps 8 bytes per row, so such a slice is refused.
            if (!(array.flags() & py::array::c_style) || !array.writeable())
                throw py::value_error("out must be C-contiguous and writeable");
            if (frames && *frames != array.shape(0))
                throw py::value_error("frames must equal out.shape[0]");
        } else {
            if (!frames) throw py::type_error("render() needs frames or out=");
            // Zero is accepted and gives an array of shape (0, 2).
            if (*frames < 0) throw py::value_error("frames must be 0 or more");
            if (floats)
                array = py::array_t<float>({*frames, py::ssize_t(2)});
            else
                array = py::array_t<int16_t>({*frames, py::ssize_t(2)});
        }
        const size_t n = size_t(array.shape(0));
        // Fetched while the lock is still held, as this goes through the NumPy array object.
        void* data = array.mutable_data();
        // The guard is taken before the interpreter lock is released and dropped after it is taken
        // back. A second thread that gets to run meanwhile finds the flag set and gets
        // RuntimeError.
        Busy busy(*this);
        {
            py::gil_scoped_release unlocked;
            if (floats)
                unit_.render(static_cast<float*>(data), n);
            else
                unit_.render(static_cast<int16_t*>(data), n);
        }
        return array;
    }

    // Guarded because another thread may be inside render() with the interpreter lock released;
    // resetting the machine under it would change the state it is running on.
    void reset() {
        Busy busy(*this);
        unit_.reset();
    }

    // One character per cell: the controller's codes as Latin-1, so that codes
    // of 0x80 and up (the firmware's katakana and glyphs) never fail to decode.
    py::list lcd_text() {
        Busy busy(*this);
        py::list lines;
        // Each decoded string is a new reference that reinterpret_steal takes over without adding
        // another, so the list ends up as its only owner.
        for (const std::string& line : unit_.lcd_text())
            lines.append(py::reinterpret_steal<py::str>(
                PyUnicode_DecodeLatin1(line.data(), py::ssize_t(line.size()), nullptr)));
        return lines;
    }

    // The array is allocated in row order from the unit's own height and width, so the picture can
    // be written straight into it, four bytes per pixel.
    py::array_t<uint8_t> lcd_image() {
        Busy busy(*this);
        py::array_t<uint8_t> image({py::ssize_t(unit_.lcd_height()), py::ssize_t(unit_.lcd_width()), py::ssize_t(4)});
        unit_.lcd_picture(image.mutable_data());
        return image;
    }

    void press(const std::string& button) { button_(button, true); }
    void release(const std::string& button) { button_(button, false); }

    // Needs neither a unit nor ROM files, and takes a short or a full model name, as parse_model()
    // does.
    static std::vector<std::string> buttons_of(const std::string& model) {
        return orvale::button_names(parse_model(model));
    }

   private:
    // Static because it runs in the constructor's initializer list, before unit_ exists. It turns
    // the runtime_error of a refused unit into orvale.Error; left alone, pybind11 would report it
    // as a plain RuntimeError.
    static orvale_py::BoundUnit make(const PyRoms& roms) {
        try {
            return orvale_py::BoundUnit(roms.roms);
        } catch (const std::runtime_error& e) {
            raise(e.what());
        }
    }

    // Raises when another thread is inside a call of this unit.
    struct Busy {
        // exchange() sets the flag and returns its old value in one step, so of two callers only
        // one sees false. When this throws, the destructor does not run, and the flag stays set
        // for the call that owns it. The guard is not re-entrant: a method holding it must not
        // call another that takes it.
        explicit Busy(PyUnit& u) : unit(u) {
            if (unit.busy_.exchange(true))
                throw std::runtime_error("the unit is in use by another thread");
        }
        // Runs on every way out of the guarded call, exceptions included, so a failed call does
        // not leave the unit marked as in use.
        ~Busy() { unit.busy_.store(false); }
        PyUnit& unit;
    };

    // Shared by press() and release(). The unit's false result is taken to mean an unknown name,
    // and only then is the list of valid names built for the ValueError.
    void button_(const std::string& button, bool down) {
        Busy busy(*this);
        if (down ? unit_.press(button) : unit_.release(button)) return;
        std::string names;
        for (const std::string& b : orvale::button_names(unit_.model())) names += (names.empty() ? "" : ", ") + b;
        throw py::value_error("the " + name() + " has no button '" + button + "' (buttons: " + names + ")");
    }

    BoundUnit unit_;
    std::atomic<bool> busy_{false};
};

// Turns interleaved left and right samples into a (frames, 2) array without copying them: 96000
// samples become shape (48000, 2). Must be called with the interpreter lock held.
template <typename T>
py::array_t<T> frames_array(std::vector<T>&& samples) {
    auto* owned = new std::vector<T>(std::move(samples));
    // The capsule becomes the array's base, so the vector is deleted only when the array and any
    // views of it are gone. Without a base, pybind11 would copy the samples.
    py::capsule free_when_done(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>({py::ssize_t(owned->size() / 2), py::ssize_t(2)}, owned->data(), free_when_done);
}

// Channel 1 is bit 0 and channel 16 is bit 15, so channel 10 gives 0x0200. Repeated channels do no
// harm, and an empty iterable gives 0. `what` names the argument in the error message.
uint16_t channel_mask(const py::object& channels, const char* what) {
    uint16_t mask = 0;
    auto add = [&](int ch) {
        if (ch < 1 || ch > 16) throw py::value_error(std::string(what) + ": channels are 1 to 16");
        mask = uint16_t(mask | 1u << (ch - 1));
    };
    if (py::isinstance<py::int_>(channels)) {
        add(channels.cast<int>());
        return mask;
    }
    // Anything Python can iterate over works here, such as a list, set or range; other objects
    // raise Python's own TypeError.
    for (const py::handle& c : channels) add(c.cast<int>());
    return mask;
}

// Loads the ROM set first, then checks the options, then takes in the song, all with the
// interpreter lock held. A bad ROM directory is thus reported before a bad option.
py::array render_midi(const py::object& song, const py::object& roms_or_path, std::optional<uint32_t> rate,
                      const py::object& tail, std::optional<std::string> reset, const py::object& mute,
                      const py::object& solo, double startup, double tail_max, const std::string& dtype) {
    std::shared_ptr<const orvale::Roms> roms;
    // A Roms object is shared as it is. Anything else is turned into text and read as a directory
    // with the model detected, so a pathlib.Path works too.
    if (py::isinstance<PyRoms>(roms_or_path))
        roms = roms_or_path.cast<PyRoms>().roms;
    else
        roms = load_roms(py::str(roms_or_path).cast<std::string>(), std::nullopt).roms;

    orvale_py::SongOptions o;
    if (dtype != "int16" && dtype != "float32") throw py::value_error("dtype must be \"int16\" or \"float32\"");
    o.float_output = dtype == "float32";
    if (rate) {
        if (*rate < 8000 || *rate > 384000) throw py::value_error("rate must be from 8000 to 384000 Hz");
        o.rate = *rate;
    }
    if (py::isinstance<py::str>(tail)) {
        if (tail.cast<std::string>() != "auto") throw py::value_error("tail must be \"auto\" or seconds");
        o.tail_auto = true;
    } else {
        o.tail_auto = false;
        o.tail_seconds = tail.cast<double>();
        // Written as a negated range so that NaN is refused as well: it fails both comparisons.
        // The startup and tail_max checks below do the same.
        if (!(o.tail_seconds >= 0 && o.tail_seconds <= 3600)) throw py::value_error("tail must be 0 to 3600 seconds");
    }
    if (!(startup >= 0 && startup <= 600)) throw py::value_error("startup must be 0 to 600 seconds");
    if (!(tail_max >= 0 && tail_max <= 3600)) throw py::value_error("tail_max must be 0 to 3600 seconds");
    o.startup_seconds = startup;
    o.tail_max_seconds = tail_max;
    // None and the string "none" both mean no reset message.
    const std::string r = reset ? *reset : "none";
    if (r == "gs")
        o.reset = 1;
    else if (r == "gm")
        o.reset = 2;
    else if (r != "none")
        throw py::value_error("reset must be \"gs\", \"gm\" or None");
    // Both options write the same dropped_channels mask, so the second would overwrite the first.
    if (!mute.is_none() && !solo.is_none()) throw py::value_error("mute and solo do not go together");
    if (!mute.is_none()) o.dropped_channels = channel_mask(mute, "mute");
    // Solo drops whatever is not listed: solo=10 gives 0x0200, inverted to 0xFDFF. The cast cuts
    // off the high bits that ~ sets after promotion to int. An empty solo list drops all sixteen
    // channels.
    if (!solo.is_none()) o.dropped_channels = uint16_t(~channel_mask(solo, "solo"));

    std::string path;
    std::vector<uint8_t> data;
    // Only these three types are taken as the file's contents; any other object is treated as a
    // path.
    if (py::isinstance<py::bytes>(song) || py::isinstance<py::bytearray>(song) ||
        py::isinstance<py::memoryview>(song)) {
        const py::buffer_info info = song.cast<py::buffer>().request();
        const auto* p = static_cast<const uint8_t*>(info.ptr);
        // The bytes are copied so that the render, which runs unlocked, does not depend on memory
        // Python code could change. size counts items, so a memoryview of 100 four-byte items
        // gives 400 bytes.
        data.assign(p, p + info.size * info.itemsize);
    } else {
        path = py::str(song).cast<std::string>();  // str or os.PathLike
        // The path protocol's answer replaces the str() text, since an os.PathLike object may
        // print as something other than its path. A plain str has no __fspath__ and keeps the
        // first value.
        if (py::hasattr(song, "__fspath__")) path = song.attr("__fspath__")().cast<std::string>();
    }
    orvale_py::SongFrames frames;
    std::string error;
    bool ok;
    {
        // From here to the closing brace only C++ data is used. The local shared pointer keeps the
        // ROM set alive even if Python drops its Roms object meanwhile.
        py::gil_scoped_release unlocked;
        ok = orvale_py::render_song_frames(roms->handle(), path, data, o, frames, error);
    }
    if (!ok) raise(error);
    // The renderer's result is read from the vector that matches the requested dtype, and moved
    // out, so the samples are not duplicated.
    if (o.float_output) return frames_array(std::move(frames.floats));
    return frames_array(std::move(frames.ints));
}

}  // namespace

// The name here must match the built extension's file name, or Python finds no init function when
// importing it. Roms is registered before the functions and classes that mention it, so their
// generated signatures show the Python name.
PYBIND11_MODULE(_orvale, m) {
    m.doc() =
        "An emulated SC-55-family sound module.\n\n"
        "Load the owner's ROM dumps with load_roms(), make a Unit of them, post MIDI bytes\n"
        "into it and render frames out of it as NumPy arrays of shape (frames, 2). Whole\n"
        "MIDI files render in one call with render_midi(), exactly as orvale-sc55-render\n"
        "writes them.";

    // Derived from RuntimeError, so `except RuntimeError` catches both this and the plain "in use
    // by another thread" error; code that must tell them apart has to catch orvale.Error first.
    g_error = PyErr_NewExceptionWithDoc(
        "orvale.Error", "The library refused something: the message is its own line (a missing ROM file's path, a MIDI file's fault).",
        PyExc_RuntimeError, nullptr);
    // Setting the attribute takes a reference of its own, so the one in g_error stays valid for
    // raise() even if the attribute is deleted.
    m.attr("Error") = py::handle(g_error);

    py::list models;
    for (int i = 0; i < orvale::kModelCount; ++i) models.append(orvale::model_key(orvale::Model(i)));
    // Stored as a tuple so that Python code cannot alter the list in place; the order is that of
    // the Model enum.
    m.attr("MODELS") = py::tuple(models);

    py::class_<PyRoms>(m, "Roms",
                       "One model's ROM set, read, checked and descrambled. Immutable; any number of\n"
                       "units (on any threads) may share it.")
        .def_property_readonly(
            "model", [](const PyRoms& r) { return std::string(orvale::model_key(r.roms->model())); },
            "The model's short name: \"mk2\", \"st\", \"mk1\", \"cm300\", \"jv880\", ...")
        .def_property_readonly(
            "name", [](const PyRoms& r) { return std::string(orvale::model_name(r.roms->model())); },
            "The model's full name, e.g. \"SC-55mk2\".")
        .def_property_readonly(
            "sample_rate", [](const PyRoms& r) { return orvale::model_native_rate(r.roms->model()); },
            "Frames per second of the model's units.")
        .def("__repr__", [](const PyRoms& r) {
            return std::string("<orvale.Roms ") + orvale::model_name(r.roms->model()) + ">";
        });

    // `path` is a std::string parameter, so str is accepted but a pathlib.Path is not converted,
    // and the same goes for Unit.open(). render_midi() takes general objects and converts them
    // itself.
    m.def("load_roms", &load_roms, py::arg("path"), py::arg("model") = py::none(),
          "Reads a ROM set from the directory `path`. `model` is a short name from MODELS\n"
          "(\"mk2\", \"mk1\", \"jv880\", ...) or a full name (\"SC-55mk2\"); when None, the first\n"
          "model whose files are all there is taken. Raises orvale.Error naming the file\n"
          "that is missing or damaged.");

    py::class_<PyUnit>(m, "Unit",
                       "One emulated unit, reset and ready to run.\n\n"
                       "Time inside a unit is counted in the frames it renders at its own rate\n"
                       "(sample_rate): MIDI bytes posted between two render() calls reach the\n"
                       "emulated MIDI input at that point, as if they came down a cable then.\n"
                       "The frames are the same whatever block sizes render() is called with.\n\n"
                       "A unit is used by one thread at a time (a second thread inside a call of\n"
                       "the same unit gets RuntimeError); different units render in parallel.")
        .def(py::init<const PyRoms&>(), py::arg("roms"),
             "A unit of the ROM set's model (roms from load_roms()).")
        .def_static("open", &PyUnit::open, py::arg("path"), py::arg("model") = py::none(),
                    "load_roms(path, model), then Unit().")
        .def_property_readonly("model", &PyUnit::model, "The model's short name, e.g. \"mk2\".")
        .def_property_readonly("name", &PyUnit::name, "The model's full name, e.g. \"SC-55mk2\".")
        .def_property_readonly("sample_rate", &PyUnit::sample_rate,
                               "Frames per second of render()'s output: 64000 or 66207 by model.")
        .def_property_readonly("roms", &PyUnit::roms, "The ROM set the unit runs.")
        .def("post_midi", &PyUnit::post_midi, py::arg("data"), py::arg("frame") = py::none(),
             "MIDI bytes for the unit's input, in order (bytes, bytearray or a uint8 array).\n"
             "Without `frame` they go in before the next frame rendered. With `frame`, they\n"
             "go in at that frame offset of the next render() call, exactly as if that call\n"
             "were split there and the bytes posted in between; an offset past the call's\n"
             "end carries over to the calls after it. Bytes keep the order they were posted\n"
             "in: an offset earlier than that of bytes still waiting is taken as theirs.\n"
             "Bytes wait here while the unit's 8192-byte MIDI queue is full.")
        .def("render", &PyUnit::render, py::arg("frames") = py::none(), py::arg("dtype") = "int16",
             py::arg("out") = py::none(),
             "Runs the unit for `frames` more stereo frames and returns them as an array of\n"
             "shape (frames, 2): int16 as the unit outputs them, or float32 (the same values\n"
             "divided by 32768). With `out` (a C-contiguous (n, 2) array of that dtype) the\n"
             "frames are written into it without a copy and `out` is returned; `frames` may\n"
             "then be left out. The interpreter lock is released while the unit runs.")
        .def("reset", &PyUnit::reset,
             "Power-on reset: the machine starts again; MIDI bytes waiting are dropped.")
        .def("lcd_text", &PyUnit::lcd_text,
             "The characters the LCD shows, one string per line as the panel lays them out\n"
             "(SC-55 panel: a line of 19, then three of 6; JV-880: two of 24). Codes below\n"
             "0x10 are the firmware's own glyphs. Empty for models without a text LCD.")
        .def("lcd_image", &PyUnit::lcd_image,
             "The panel picture as an (height, width, 4) uint8 array, RGBA, rows from the top.")
        .def("press", &PyUnit::press, py::arg("button"),
             "Holds a front-panel button down, by name (see Unit.buttons());\n"
             "raises ValueError for a name the model has no button of.")
        .def("release", &PyUnit::release, py::arg("button"), "Lets a button go.")
        .def_static("buttons", &PyUnit::buttons_of, py::arg("model"),
                    "The names press() takes on a model.")
        .def("__repr__", [](const PyUnit& u) { return "<orvale.Unit " + u.name() + ">"; });

    // song, roms, tail, mute and solo arrive as plain Python objects because each accepts more
    // than one type; render_midi() sorts them out and checks the ranges.
    m.def("render_midi", &render_midi, py::arg("song"), py::arg("roms"), py::arg("rate") = py::none(),
          py::arg("tail") = "auto", py::arg("reset") = py::none(), py::arg("mute") = py::none(),
          py::arg("solo") = py::none(), py::arg("startup") = 2.0, py::arg("tail_max") = 30.0,
          py::arg("dtype") = "int16",
          "Renders a whole Standard MIDI File through a new unit and returns its frames,\n"
          "shape (frames, 2), exactly as orvale-sc55-render writes them with the same\n"
          "options (--rate, --tail, --reset, --mute, --solo, --startup, --tail-max).\n\n"
          "song: a path (str or os.PathLike) or the file's bytes. roms: a Roms or a ROM\n"
          "directory. rate: output rate in Hz (None: the unit's own; otherwise resampled\n"
          "as the renderer does). tail: \"auto\" (render until half a second of silence,\n"
          "at most tail_max seconds) or seconds after the song's end. reset: None, \"gs\"\n"
          "or \"gm\", a reset message before the song. mute / solo: channels 1-16 (an int\n"
          "or an iterable) whose notes are dropped / kept. startup: seconds the unit runs\n"
          "before the song, not returned. The interpreter lock is released while it renders.");
}
