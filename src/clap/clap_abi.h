// The CLAP 1.2 plugin ABI, as far as this instrument uses it: the entry point,
// the plugin factory, the plugin and host records, the process call with its
// audio buffers and events, and the extensions the plugin offers (audio and
// note ports, parameters, state, latency, tail, render) or asks the host for
// (log, thread check, parameters, state, latency).
//
// Every record crosses between host and plugin by pointer, so each must match
// the layout hosts are built with byte for byte: the sizes and offsets of the
// 64-bit Linux ABI are checked below as the build compiles. The declarations
// live in namespace orvale_clap so that a build configured with official CLAP
// headers (ORVALE_CLAP_HEADERS) can compare the two side by side.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvale_clap {

// Plain records and constants: nothing here has C linkage of its own (only the
// plugin's exported clap_entry does), so that these names never clash with
// those of official headers included beside them.

typedef uint32_t clap_id;
// All 32 bits set, the largest clap_id. It marks the absence of an id, so no port or parameter may
// use it as its own.
inline constexpr clap_id CLAP_INVALID_ID = 0xFFFFFFFFu;
// Both sizes are part of the ABI, because the arrays lie inside the records. A name that starts at
// byte 4 puts the next field at 4 + 256 = 260, so another size here would move everything behind
// it.
inline constexpr uint32_t CLAP_NAME_SIZE = 256;
inline constexpr uint32_t CLAP_PATH_SIZE = 1024;

struct clap_version {
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
};
typedef clap_version clap_version_t;
// The values fill the fields in declaration order: major 1, minor 2, revision 10.
inline constexpr clap_version_t CLAP_VERSION = {1, 2, 10};
// Only the major number counts: 1.0.0 passes, and so does any later major, while 0.x is refused
// whatever its minor number.
inline bool clap_version_is_compatible(clap_version_t v) { return v.major >= 1; }

// --- host ----------------------------------------------------------------------------------

struct clap_host {
    clap_version_t clap_version;
    // Belongs to the host. The plugin leaves it alone and hands the whole clap_host back with each
    // call, which is how the host's functions find their own object.
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    // The id is a string to be compared by content. The result is untyped: the caller casts it to
    // the record that belongs to that id, after testing for null, which means the host does not
    // offer it.
    const void* (*get_extension)(const clap_host* host, const char* extension_id);
    void (*request_restart)(const clap_host* host);
    void (*request_process)(const clap_host* host);
    // Asks the host to call the plugin's on_main_thread later, which lets code on another thread
    // hand work over to the main thread.
    void (*request_callback)(const clap_host* host);
};
typedef clap_host clap_host_t;

// --- events --------------------------------------------------------------------------------

inline constexpr uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;

// Each event record below starts with this header, so a pointer to the header is also a pointer to
// the event. Readers look at space_id and type first and cast to the full record only then.
struct clap_event_header {
    // Bytes in the whole event record, header included: 40 for a clap_event_note on the 64-bit
    // layout, not 16.
    uint32_t size;
    // Frames from the start of the current process block, not a running clock.
    uint32_t time;
    uint16_t space_id;
    uint16_t type;
    uint32_t flags;
};
typedef clap_event_header clap_event_header_t;

enum : uint32_t { CLAP_EVENT_IS_LIVE = 1u << 0, CLAP_EVENT_DONT_RECORD = 1u << 1 };

// The type is 16 bits wide to match clap_event_header::type. These numbers have the meanings named
// here only when the header's space_id is CLAP_CORE_EVENT_SPACE_ID; another space may use the same
// numbers for something else.
enum : uint16_t {
    CLAP_EVENT_NOTE_ON = 0,
    CLAP_EVENT_NOTE_OFF = 1,
    CLAP_EVENT_NOTE_CHOKE = 2,
    CLAP_EVENT_NOTE_END = 3,
    CLAP_EVENT_NOTE_EXPRESSION = 4,
    CLAP_EVENT_PARAM_VALUE = 5,
    CLAP_EVENT_PARAM_MOD = 6,
    CLAP_EVENT_PARAM_GESTURE_BEGIN = 7,
    CLAP_EVENT_PARAM_GESTURE_END = 8,
    CLAP_EVENT_TRANSPORT = 9,
    CLAP_EVENT_MIDI = 10,
    CLAP_EVENT_MIDI_SYSEX = 11,
    CLAP_EVENT_MIDI2 = 12,
};

struct clap_event_note {
    clap_event_header_t header;
    // This and the next three fields are signed because CLAP uses -1 in them as a wildcard, so a
    // value must be checked before it serves as an index.
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double velocity;
};
typedef clap_event_note clap_event_note_t;

struct clap_event_param_value {
    clap_event_header_t header;
    clap_id param_id;
    // The pointer the plugin published in clap_param_info::cookie, handed back to spare it a
    // lookup by param_id. It may be null, and then the id has to be used.
    void* cookie;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value;
};
typedef clap_event_param_value clap_event_param_value_t;

// Fixed-point numbers kept in integers. CLAP scales both by 2^31, so 1.5 beats is stored as
// 3221225472; divide by the factor before using them as beats or seconds.
typedef int64_t clap_beattime;
typedef int64_t clap_sectime;

struct clap_event_transport {
    clap_event_header_t header;
    // Not the same as header.flags. This one tells which of the transport's fields hold valid data
    // and whether it is playing, so it is read before tempo or position.
    uint32_t flags;
    clap_beattime song_pos_beats;
    clap_sectime song_pos_seconds;
    double tempo;
    double tempo_inc;
    clap_beattime loop_start_beats;
    clap_beattime loop_end_beats;
    clap_sectime loop_start_seconds;
    clap_sectime loop_end_seconds;
    clap_beattime bar_start;
    int32_t bar_number;
    uint16_t tsig_num;
    uint16_t tsig_denom;
};
typedef clap_event_transport clap_event_transport_t;

struct clap_event_midi {
    clap_event_header_t header;
    uint16_t port_index;
    // Room for one short MIDI message, status byte first. Longer system exclusive messages do not
    // fit and travel as clap_event_midi_sysex.
    uint8_t data[3];
};
typedef clap_event_midi clap_event_midi_t;

struct clap_event_midi_sysex {
    clap_event_header_t header;
    uint16_t port_index;
    // The message is not stored in the event. Copying header.size bytes copies just this address,
    // so code that keeps the event for later must copy the bytes it points to as well.
    const uint8_t* buffer;
    // Length of the buffer, unlike header.size, which measures the record: an 11-byte message has
    // 11 here and 40 there on the 64-bit layout.
    uint32_t size;
};
typedef clap_event_midi_sysex clap_event_midi_sysex_t;

// A list seen only through its functions, which take the list itself so that they can reach ctx. A
// reader asks for the size once and then gets the indexes from 0 to size - 1.
struct clap_input_events {
    void* ctx;
    uint32_t (*size)(const clap_input_events* list);
    const clap_event_header_t* (*get)(const clap_input_events* list, uint32_t index);
};
typedef clap_input_events clap_input_events_t;

struct clap_output_events {
    void* ctx;
    // False means the list did not take the event, so the caller must not count on its having been
    // delivered.
    bool (*try_push)(const clap_output_events* list, const clap_event_header_t* event);
};
typedef clap_output_events clap_output_events_t;

// --- process -------------------------------------------------------------------------------

struct clap_audio_buffer {
    // One pointer per channel, not interleaved: data32[1][0] is the first sample of the second
    // channel. data64 is arranged the same way for doubles, and a buffer is used through one of
    // the two.
    float** data32;
    double** data64;
    uint32_t channel_count;
    uint32_t latency;
    // One bit per channel, bit 0 for the first: the value 2 says that channel 1 holds one value
    // throughout the block. It is a hint, and the samples must still be filled in.
    uint64_t constant_mask;
};
typedef clap_audio_buffer clap_audio_buffer_t;

struct clap_process {
    // Signed, since a host without a steady clock passes -1.
    int64_t steady_time;
    uint32_t frames_count;
    // May be null when the host has no transport to report, so it is tested before use.
    const clap_event_transport_t* transport;
    const clap_audio_buffer_t* audio_inputs;
    // The buffers the plugin writes, and therefore not const as the inputs are. The host supplies
    // the array and the sample memory; the plugin fills them and keeps no pointer past the call.
    clap_audio_buffer_t* audio_outputs;
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;
    const clap_input_events_t* in_events;
    const clap_output_events_t* out_events;
};
typedef clap_process clap_process_t;

typedef int32_t clap_process_status;
// Zero is the error, so a status must be set on purpose: returning a zeroed value reports a
// failure and not a quiet block.
enum : int32_t {
    CLAP_PROCESS_ERROR = 0,
    CLAP_PROCESS_CONTINUE = 1,
    CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
    CLAP_PROCESS_TAIL = 3,
    CLAP_PROCESS_SLEEP = 4,
};

// --- plugin, descriptor, factory, entry ----------------------------------------------------

struct clap_plugin_descriptor {
    clap_version_t clap_version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    // An array of strings without a count, so its last entry must be a null pointer; a reader
    // walks it until it meets one.
    const char* const* features;
};
typedef clap_plugin_descriptor clap_plugin_descriptor_t;

// A class written out as a C table. Every function gets this record as its first argument and
// finds the plugin's object through plugin_data, so that field must be set before the host can
// make a call that needs it.
struct clap_plugin {
    const clap_plugin_descriptor_t* desc;
    void* plugin_data;
    bool (*init)(const clap_plugin* plugin);
    void (*destroy)(const clap_plugin* plugin);
    // Comes after init and before start_processing. The sample rate and the largest block stay
    // fixed until deactivate, which makes this the place to size buffers, outside the audio
    // thread.
    bool (*activate)(const clap_plugin* plugin, double sample_rate, uint32_t min_frames_count,
                     uint32_t max_frames_count);
    void (*deactivate)(const clap_plugin* plugin);
    bool (*start_processing)(const clap_plugin* plugin);
    void (*stop_processing)(const clap_plugin* plugin);
    void (*reset)(const clap_plugin* plugin);
    clap_process_status (*process)(const clap_plugin* plugin, const clap_process_t* process);
    // Returns a table such as clap_plugin_params for a known id and null for others. The host
    // keeps the pointer, so the table has to live as long as the plugin does.
    const void* (*get_extension)(const clap_plugin* plugin, const char* id);
    // The other half of the host's request_callback: work put off by another thread is done here.
    void (*on_main_thread)(const clap_plugin* plugin);
};
typedef clap_plugin clap_plugin_t;

inline constexpr const char* CLAP_PLUGIN_FACTORY_ID = "clap.plugin-factory";

struct clap_plugin_factory {
    uint32_t (*get_plugin_count)(const clap_plugin_factory* factory);
    const clap_plugin_descriptor_t* (*get_plugin_descriptor)(const clap_plugin_factory* factory,
                                                             uint32_t index);
    // Selects by the id string from a descriptor, not by index. It yields null when no plugin has
    // that id, and the host still has to call init on a result before using it.
    const clap_plugin_t* (*create_plugin)(const clap_plugin_factory* factory, const clap_host_t* host,
                                          const char* plugin_id);
};
typedef clap_plugin_factory clap_plugin_factory_t;

// The one record a host looks up by name in the library. Its functions carry no context pointer,
// so whatever init prepares has to be reachable as global state.
struct clap_plugin_entry {
    clap_version_t clap_version;
    bool (*init)(const char* plugin_path);
    void (*deinit)(void);
    const void* (*get_factory)(const char* factory_id);
};
typedef clap_plugin_entry clap_plugin_entry_t;

inline constexpr const char* CLAP_PLUGIN_FEATURE_INSTRUMENT = "instrument";
inline constexpr const char* CLAP_PLUGIN_FEATURE_SYNTHESIZER = "synthesizer";
inline constexpr const char* CLAP_PLUGIN_FEATURE_STEREO = "stereo";

// --- extensions: ports ---------------------------------------------------------------------

inline constexpr const char* CLAP_EXT_AUDIO_PORTS = "clap.audio-ports";
inline constexpr const char* CLAP_PORT_STEREO = "stereo";
// Independent bits to be joined with |, so a main port that also takes doubles has the flags 1 | 2
// = 3.
enum : uint32_t {
    CLAP_AUDIO_PORT_IS_MAIN = 1u << 0,
    CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1u << 1,
    CLAP_AUDIO_PORT_PREFERS_64BITS = 1u << 2,
    CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1u << 3,
};

struct clap_audio_port_info {
    clap_id id;
    char name[CLAP_NAME_SIZE];
    uint32_t flags;
    uint32_t channel_count;
    const char* port_type;
    // The id of a port in the other direction that may share the same memory, or CLAP_INVALID_ID
    // where input and output must not share buffers.
    clap_id in_place_pair;
};
typedef clap_audio_port_info clap_audio_port_info_t;

struct clap_plugin_audio_ports {
    // Inputs and outputs are counted apart, so index 0 names a different port depending on
    // is_input. An instrument without audio inputs answers 0 when it is true.
    uint32_t (*count)(const clap_plugin_t* plugin, bool is_input);
    bool (*get)(const clap_plugin_t* plugin, uint32_t index, bool is_input, clap_audio_port_info_t* info);
};
typedef clap_plugin_audio_ports clap_plugin_audio_ports_t;

inline constexpr const char* CLAP_EXT_NOTE_PORTS = "clap.note-ports";
// supported_dialects may join several of these, as CLAP and MIDI make 3, while preferred_dialect
// names a single one that is also among the supported.
enum : uint32_t {
    CLAP_NOTE_DIALECT_CLAP = 1u << 0,
    CLAP_NOTE_DIALECT_MIDI = 1u << 1,
    CLAP_NOTE_DIALECT_MIDI_MPE = 1u << 2,
    CLAP_NOTE_DIALECT_MIDI2 = 1u << 3,
};

struct clap_note_port_info {
    clap_id id;
    uint32_t supported_dialects;
    uint32_t preferred_dialect;
    char name[CLAP_NAME_SIZE];
};
typedef clap_note_port_info clap_note_port_info_t;

struct clap_plugin_note_ports {
    uint32_t (*count)(const clap_plugin_t* plugin, bool is_input);
    bool (*get)(const clap_plugin_t* plugin, uint32_t index, bool is_input, clap_note_port_info_t* info);
};
typedef clap_plugin_note_ports clap_plugin_note_ports_t;

// --- extensions: parameters ----------------------------------------------------------------

inline constexpr const char* CLAP_EXT_PARAMS = "clap.params";
typedef uint32_t clap_param_info_flags;
// The bits are not consecutive: they go from 5 to 10, then to 15 and 16. Their values are fixed by
// the ABI, so the gaps must not be closed. The last is 65536 and needs the full 32-bit field.
enum : uint32_t {
    CLAP_PARAM_IS_STEPPED = 1u << 0,
    CLAP_PARAM_IS_PERIODIC = 1u << 1,
    CLAP_PARAM_IS_HIDDEN = 1u << 2,
    CLAP_PARAM_IS_READONLY = 1u << 3,
    CLAP_PARAM_IS_BYPASS = 1u << 4,
    CLAP_PARAM_IS_AUTOMATABLE = 1u << 5,
    CLAP_PARAM_IS_MODULATABLE = 1u << 10,
    CLAP_PARAM_REQUIRES_PROCESS = 1u << 15,
    CLAP_PARAM_IS_ENUM = 1u << 16,
};
// Passed to clap_host_params::rescan to say what has changed. These bits overlap in value with the
// parameter flags above but belong to a different argument.
enum : uint32_t {
    CLAP_PARAM_RESCAN_VALUES = 1u << 0,
    CLAP_PARAM_RESCAN_TEXT = 1u << 1,
    CLAP_PARAM_RESCAN_INFO = 1u << 2,
    CLAP_PARAM_RESCAN_ALL = 1u << 3,
};

struct clap_param_info {
    // The lasting name of the parameter. Hosts store it in projects and automation, so it must
    // stay the same even if the parameter's index changes.
    clap_id id;
    clap_param_info_flags flags;
    void* cookie;
    char name[CLAP_NAME_SIZE];
    char module[CLAP_PATH_SIZE];
    double min_value;
    double max_value;
    double default_value;
};
typedef clap_param_info clap_param_info_t;

struct clap_plugin_params {
    uint32_t (*count)(const clap_plugin_t* plugin);
    // Takes an index from 0 to count - 1, whereas the functions below take the id found in the
    // filled record. The two agree only if a plugin numbers its parameters that way.
    bool (*get_info)(const clap_plugin_t* plugin, uint32_t param_index, clap_param_info_t* param_info);
    bool (*get_value)(const clap_plugin_t* plugin, clap_id param_id, double* out_value);
    // The capacity includes the terminating zero, so a buffer of 8 holds at most seven characters
    // of text.
    bool (*value_to_text)(const clap_plugin_t* plugin, clap_id param_id, double value, char* out_buffer,
                          uint32_t out_buffer_capacity);
    bool (*text_to_value)(const clap_plugin_t* plugin, clap_id param_id, const char* param_value_text,
                          double* out_value);
    // Carries parameter changes when process is not running. Both routes may deliver the same
    // kinds of events, so they should reach the same handling code.
    void (*flush)(const clap_plugin_t* plugin, const clap_input_events_t* in, const clap_output_events_t* out);
};
typedef clap_plugin_params clap_plugin_params_t;

struct clap_host_params {
    void (*rescan)(const clap_host_t* host, uint32_t flags);
    void (*clear)(const clap_host_t* host, clap_id param_id, uint32_t flags);
    void (*request_flush)(const clap_host_t* host);
};
typedef clap_host_params clap_host_params_t;

// --- extensions: state ---------------------------------------------------------------------

inline constexpr const char* CLAP_EXT_STATE = "clap.state";

struct clap_istream {
    void* ctx;
    // May return fewer bytes than asked for, so reading goes in a loop: if 100 are wanted and 60
    // arrive, the next call asks for 40 at buffer + 60. Zero is the end of the stream and a
    // negative result an error, which is why the type is signed.
    int64_t (*read)(const clap_istream* stream, void* buffer, uint64_t size);
};
typedef clap_istream clap_istream_t;

struct clap_ostream {
    void* ctx;
    // Like read, it may take only a part, and the rest has to be offered again until all is
    // written.
    int64_t (*write)(const clap_ostream* stream, const void* buffer, uint64_t size);
};
typedef clap_ostream clap_ostream_t;

struct clap_plugin_state {
    bool (*save)(const clap_plugin_t* plugin, const clap_ostream_t* stream);
    bool (*load)(const clap_plugin_t* plugin, const clap_istream_t* stream);
};
typedef clap_plugin_state clap_plugin_state_t;

struct clap_host_state {
    void (*mark_dirty)(const clap_host_t* host);
};
typedef clap_host_state clap_host_state_t;

// --- extensions: latency, tail, render -----------------------------------------------------

inline constexpr const char* CLAP_EXT_LATENCY = "clap.latency";
struct clap_plugin_latency {
    uint32_t (*get)(const clap_plugin_t* plugin);
};
typedef clap_plugin_latency clap_plugin_latency_t;
struct clap_host_latency {
    void (*changed)(const clap_host_t* host);
};
typedef clap_host_latency clap_host_latency_t;

inline constexpr const char* CLAP_EXT_TAIL = "clap.tail";
struct clap_plugin_tail {
    uint32_t (*get)(const clap_plugin_t* plugin);
};
typedef clap_plugin_tail clap_plugin_tail_t;

inline constexpr const char* CLAP_EXT_RENDER = "clap.render";
typedef int32_t clap_plugin_render_mode;
// Realtime is 0, so a zeroed mode means live playing and offline rendering has to be chosen.
enum : int32_t { CLAP_RENDER_REALTIME = 0, CLAP_RENDER_OFFLINE = 1 };
struct clap_plugin_render {
    bool (*has_hard_realtime_requirement)(const clap_plugin_t* plugin);
    bool (*set)(const clap_plugin_t* plugin, clap_plugin_render_mode mode);
};
typedef clap_plugin_render clap_plugin_render_t;

// --- host extensions: log, thread check ----------------------------------------------------

inline constexpr const char* CLAP_EXT_LOG = "clap.log";
typedef int32_t clap_log_severity;
enum : int32_t {
    CLAP_LOG_DEBUG = 0,
    CLAP_LOG_INFO = 1,
    CLAP_LOG_WARNING = 2,
    CLAP_LOG_ERROR = 3,
    CLAP_LOG_FATAL = 4,
    CLAP_LOG_HOST_MISBEHAVING = 5,
    CLAP_LOG_PLUGIN_MISBEHAVING = 6,
};
struct clap_host_log {
    // msg is finished text, not a format string; numbers have to be put in before the call.
    void (*log)(const clap_host_t* host, clap_log_severity severity, const char* msg);
};
typedef clap_host_log clap_host_log_t;

inline constexpr const char* CLAP_EXT_THREAD_CHECK = "clap.thread-check";
// Answers about the calling thread, for checks in the plugin's own code. A host may not offer it,
// and then nothing can be concluded about the thread.
struct clap_host_thread_check {
    bool (*is_main_thread)(const clap_host_t* host);
    bool (*is_audio_thread)(const clap_host_t* host);
};
typedef clap_host_thread_check clap_host_thread_check_t;

// --- layout on 64-bit targets with the usual C alignment (x86-64 and ARM64, LP64) ------------

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
#define ORVALE_CLAP_LAYOUT(T, size_, align_) \
    static_assert(sizeof(T) == size_ && alignof(T) == align_, #T " does not have the ABI's size")
// The expected offset is a written number, not one computed from the declarations, so that
// reordering or resizing a field fails here. Both macros are undefined again after the last check.
#define ORVALE_CLAP_AT(T, field, at) static_assert(offsetof(T, field) == at, #T "::" #field " is misplaced")

ORVALE_CLAP_LAYOUT(clap_version_t, 12, 4);
ORVALE_CLAP_AT(clap_version_t, major, 0);
ORVALE_CLAP_AT(clap_version_t, minor, 4);
ORVALE_CLAP_AT(clap_version_t, revision, 8);

ORVALE_CLAP_LAYOUT(clap_plugin_entry_t, 40, 8);
ORVALE_CLAP_AT(clap_plugin_entry_t, clap_version, 0);
// The version takes 12 bytes, and a pointer must start at a multiple of 8, so four bytes of
// padding put init at 16. The descriptor and the host record begin with the same gap.
ORVALE_CLAP_AT(clap_plugin_entry_t, init, 16);
ORVALE_CLAP_AT(clap_plugin_entry_t, deinit, 24);
ORVALE_CLAP_AT(clap_plugin_entry_t, get_factory, 32);

ORVALE_CLAP_LAYOUT(clap_plugin_factory_t, 24, 8);
ORVALE_CLAP_AT(clap_plugin_factory_t, get_plugin_count, 0);
ORVALE_CLAP_AT(clap_plugin_factory_t, get_plugin_descriptor, 8);
ORVALE_CLAP_AT(clap_plugin_factory_t, create_plugin, 16);

ORVALE_CLAP_LAYOUT(clap_plugin_descriptor_t, 88, 8);
ORVALE_CLAP_AT(clap_plugin_descriptor_t, clap_version, 0);
ORVALE_CLAP_AT(clap_plugin_descriptor_t, id, 16);
ORVALE_CLAP_AT(clap_plugin_descriptor_t, name, 24);
ORVALE_CLAP_AT(clap_plugin_descriptor_t, vendor, 32);
ORVALE_CLAP_AT(clap_plugin_descriptor_t, url, 40);
ORVALE_CLAP_AT(clap_plugin_descriptor_t, manual_url, 48);
ORVALE_CLAP_AT(clap_plugin_descriptor_t, support_url, 56);
ORVALE_CLAP_AT(clap_plugin_descriptor_t, version, 64);
ORVALE_CLAP_AT(clap_plugin_descriptor_t, description, 72);
ORVALE_CLAP_AT(clap_plugin_descriptor_t, features, 80);

// Twelve pointers of 8 bytes each make 96. They would keep that size in any order, so only the
// offsets below catch two swapped functions.
ORVALE_CLAP_LAYOUT(clap_plugin_t, 96, 8);
ORVALE_CLAP_AT(clap_plugin_t, desc, 0);
ORVALE_CLAP_AT(clap_plugin_t, plugin_data, 8);
ORVALE_CLAP_AT(clap_plugin_t, init, 16);
ORVALE_CLAP_AT(clap_plugin_t, destroy, 24);
ORVALE_CLAP_AT(clap_plugin_t, activate, 32);
ORVALE_CLAP_AT(clap_plugin_t, deactivate, 40);
ORVALE_CLAP_AT(clap_plugin_t, start_processing, 48);
ORVALE_CLAP_AT(clap_plugin_t, stop_processing, 56);
ORVALE_CLAP_AT(clap_plugin_t, reset, 64);
ORVALE_CLAP_AT(clap_plugin_t, process, 72);
ORVALE_CLAP_AT(clap_plugin_t, get_extension, 80);
ORVALE_CLAP_AT(clap_plugin_t, on_main_thread, 88);

ORVALE_CLAP_LAYOUT(clap_host_t, 88, 8);
ORVALE_CLAP_AT(clap_host_t, clap_version, 0);
ORVALE_CLAP_AT(clap_host_t, host_data, 16);
ORVALE_CLAP_AT(clap_host_t, name, 24);
ORVALE_CLAP_AT(clap_host_t, vendor, 32);
ORVALE_CLAP_AT(clap_host_t, url, 40);
ORVALE_CLAP_AT(clap_host_t, version, 48);
ORVALE_CLAP_AT(clap_host_t, get_extension, 56);
ORVALE_CLAP_AT(clap_host_t, request_restart, 64);
ORVALE_CLAP_AT(clap_host_t, request_process, 72);
ORVALE_CLAP_AT(clap_host_t, request_callback, 80);

ORVALE_CLAP_LAYOUT(clap_process_t, 64, 8);
ORVALE_CLAP_AT(clap_process_t, steady_time, 0);
ORVALE_CLAP_AT(clap_process_t, frames_count, 8);
// frames_count ends at 12 and the pointer moves up to 16. The two counts further down sit side by
// side at 40 and 44 and leave no such gap.
ORVALE_CLAP_AT(clap_process_t, transport, 16);
ORVALE_CLAP_AT(clap_process_t, audio_inputs, 24);
ORVALE_CLAP_AT(clap_process_t, audio_outputs, 32);
ORVALE_CLAP_AT(clap_process_t, audio_inputs_count, 40);
ORVALE_CLAP_AT(clap_process_t, audio_outputs_count, 44);
ORVALE_CLAP_AT(clap_process_t, in_events, 48);
ORVALE_CLAP_AT(clap_process_t, out_events, 56);

ORVALE_CLAP_LAYOUT(clap_audio_buffer_t, 32, 8);
ORVALE_CLAP_AT(clap_audio_buffer_t, data32, 0);
ORVALE_CLAP_AT(clap_audio_buffer_t, data64, 8);
ORVALE_CLAP_AT(clap_audio_buffer_t, channel_count, 16);
ORVALE_CLAP_AT(clap_audio_buffer_t, latency, 20);
ORVALE_CLAP_AT(clap_audio_buffer_t, constant_mask, 24);

ORVALE_CLAP_LAYOUT(clap_event_header_t, 16, 4);
ORVALE_CLAP_AT(clap_event_header_t, size, 0);
ORVALE_CLAP_AT(clap_event_header_t, time, 4);
ORVALE_CLAP_AT(clap_event_header_t, space_id, 8);
ORVALE_CLAP_AT(clap_event_header_t, type, 10);
ORVALE_CLAP_AT(clap_event_header_t, flags, 12);

ORVALE_CLAP_LAYOUT(clap_event_note_t, 40, 8);
ORVALE_CLAP_AT(clap_event_note_t, note_id, 16);
ORVALE_CLAP_AT(clap_event_note_t, port_index, 20);
ORVALE_CLAP_AT(clap_event_note_t, channel, 22);
ORVALE_CLAP_AT(clap_event_note_t, key, 24);
// key ends at 26, and the double needs a multiple of 8, hence six bytes of padding before 32.
ORVALE_CLAP_AT(clap_event_note_t, velocity, 32);

ORVALE_CLAP_LAYOUT(clap_event_param_value_t, 56, 8);
ORVALE_CLAP_AT(clap_event_param_value_t, param_id, 16);
ORVALE_CLAP_AT(clap_event_param_value_t, cookie, 24);
ORVALE_CLAP_AT(clap_event_param_value_t, note_id, 32);
ORVALE_CLAP_AT(clap_event_param_value_t, port_index, 36);
ORVALE_CLAP_AT(clap_event_param_value_t, channel, 38);
ORVALE_CLAP_AT(clap_event_param_value_t, key, 40);
ORVALE_CLAP_AT(clap_event_param_value_t, value, 48);

ORVALE_CLAP_LAYOUT(clap_event_transport_t, 104, 8);
ORVALE_CLAP_AT(clap_event_transport_t, flags, 16);
ORVALE_CLAP_AT(clap_event_transport_t, song_pos_beats, 24);
ORVALE_CLAP_AT(clap_event_transport_t, song_pos_seconds, 32);
ORVALE_CLAP_AT(clap_event_transport_t, tempo, 40);
ORVALE_CLAP_AT(clap_event_transport_t, tempo_inc, 48);
ORVALE_CLAP_AT(clap_event_transport_t, loop_start_beats, 56);
ORVALE_CLAP_AT(clap_event_transport_t, loop_end_beats, 64);
ORVALE_CLAP_AT(clap_event_transport_t, loop_start_seconds, 72);
ORVALE_CLAP_AT(clap_event_transport_t, loop_end_seconds, 80);
ORVALE_CLAP_AT(clap_event_transport_t, bar_start, 88);
ORVALE_CLAP_AT(clap_event_transport_t, bar_number, 96);
ORVALE_CLAP_AT(clap_event_transport_t, tsig_num, 100);
ORVALE_CLAP_AT(clap_event_transport_t, tsig_denom, 102);

// Nothing in this record is wider than four bytes, so it is aligned to 4: data ends at 21 and the
// size is rounded up to 24.
ORVALE_CLAP_LAYOUT(clap_event_midi_t, 24, 4);
ORVALE_CLAP_AT(clap_event_midi_t, port_index, 16);
ORVALE_CLAP_AT(clap_event_midi_t, data, 18);

ORVALE_CLAP_LAYOUT(clap_event_midi_sysex_t, 40, 8);
ORVALE_CLAP_AT(clap_event_midi_sysex_t, port_index, 16);
ORVALE_CLAP_AT(clap_event_midi_sysex_t, buffer, 24);
ORVALE_CLAP_AT(clap_event_midi_sysex_t, size, 32);

ORVALE_CLAP_LAYOUT(clap_input_events_t, 24, 8);
ORVALE_CLAP_AT(clap_input_events_t, ctx, 0);
ORVALE_CLAP_AT(clap_input_events_t, size, 8);
ORVALE_CLAP_AT(clap_input_events_t, get, 16);
ORVALE_CLAP_LAYOUT(clap_output_events_t, 16, 8);
ORVALE_CLAP_AT(clap_output_events_t, ctx, 0);
ORVALE_CLAP_AT(clap_output_events_t, try_push, 8);

ORVALE_CLAP_LAYOUT(clap_audio_port_info_t, 288, 8);
ORVALE_CLAP_AT(clap_audio_port_info_t, id, 0);
ORVALE_CLAP_AT(clap_audio_port_info_t, name, 4);
ORVALE_CLAP_AT(clap_audio_port_info_t, flags, 260);
ORVALE_CLAP_AT(clap_audio_port_info_t, channel_count, 264);
// channel_count ends at 268 and the pointer starts at 272. After in_place_pair ends at 284, four
// more bytes round the record up to 288.
ORVALE_CLAP_AT(clap_audio_port_info_t, port_type, 272);
ORVALE_CLAP_AT(clap_audio_port_info_t, in_place_pair, 280);
ORVALE_CLAP_LAYOUT(clap_plugin_audio_ports_t, 16, 8);
ORVALE_CLAP_AT(clap_plugin_audio_ports_t, count, 0);
ORVALE_CLAP_AT(clap_plugin_audio_ports_t, get, 8);

// 4 + 4 + 4 + 256 = 268 with no padding, since this record holds no pointer and is aligned to 4.
ORVALE_CLAP_LAYOUT(clap_note_port_info_t, 268, 4);
ORVALE_CLAP_AT(clap_note_port_info_t, id, 0);
ORVALE_CLAP_AT(clap_note_port_info_t, supported_dialects, 4);
ORVALE_CLAP_AT(clap_note_port_info_t, preferred_dialect, 8);
ORVALE_CLAP_AT(clap_note_port_info_t, name, 12);
ORVALE_CLAP_LAYOUT(clap_plugin_note_ports_t, 16, 8);
ORVALE_CLAP_AT(clap_plugin_note_ports_t, count, 0);
ORVALE_CLAP_AT(clap_plugin_note_ports_t, get, 8);

ORVALE_CLAP_LAYOUT(clap_param_info_t, 1320, 8);
ORVALE_CLAP_AT(clap_param_info_t, id, 0);
ORVALE_CLAP_AT(clap_param_info_t, flags, 4);
ORVALE_CLAP_AT(clap_param_info_t, cookie, 8);
ORVALE_CLAP_AT(clap_param_info_t, name, 16);
ORVALE_CLAP_AT(clap_param_info_t, module, 272);
// module begins at 16 + 256 = 272 and takes 1024 bytes, which ends at 1296, already a multiple of
// 8. Three doubles follow and bring the size to 1320.
ORVALE_CLAP_AT(clap_param_info_t, min_value, 1296);
ORVALE_CLAP_AT(clap_param_info_t, max_value, 1304);
ORVALE_CLAP_AT(clap_param_info_t, default_value, 1312);
ORVALE_CLAP_LAYOUT(clap_plugin_params_t, 48, 8);
ORVALE_CLAP_AT(clap_plugin_params_t, count, 0);
ORVALE_CLAP_AT(clap_plugin_params_t, get_info, 8);
ORVALE_CLAP_AT(clap_plugin_params_t, get_value, 16);
ORVALE_CLAP_AT(clap_plugin_params_t, value_to_text, 24);
ORVALE_CLAP_AT(clap_plugin_params_t, text_to_value, 32);
ORVALE_CLAP_AT(clap_plugin_params_t, flush, 40);
ORVALE_CLAP_LAYOUT(clap_host_params_t, 24, 8);
ORVALE_CLAP_AT(clap_host_params_t, rescan, 0);
ORVALE_CLAP_AT(clap_host_params_t, clear, 8);
ORVALE_CLAP_AT(clap_host_params_t, request_flush, 16);

ORVALE_CLAP_LAYOUT(clap_istream_t, 16, 8);
ORVALE_CLAP_AT(clap_istream_t, ctx, 0);
ORVALE_CLAP_AT(clap_istream_t, read, 8);
ORVALE_CLAP_LAYOUT(clap_ostream_t, 16, 8);
ORVALE_CLAP_AT(clap_ostream_t, ctx, 0);
ORVALE_CLAP_AT(clap_ostream_t, write, 8);
ORVALE_CLAP_LAYOUT(clap_plugin_state_t, 16, 8);
ORVALE_CLAP_AT(clap_plugin_state_t, save, 0);
ORVALE_CLAP_AT(clap_plugin_state_t, load, 8);
// A record with a single function pointer needs no offset check: its first field is at 0, and the
// size of 8 leaves no room for a second.
ORVALE_CLAP_LAYOUT(clap_host_state_t, 8, 8);

ORVALE_CLAP_LAYOUT(clap_plugin_latency_t, 8, 8);
ORVALE_CLAP_LAYOUT(clap_host_latency_t, 8, 8);
ORVALE_CLAP_LAYOUT(clap_plugin_tail_t, 8, 8);
ORVALE_CLAP_LAYOUT(clap_plugin_render_t, 16, 8);
ORVALE_CLAP_AT(clap_plugin_render_t, has_hard_realtime_requirement, 0);
ORVALE_CLAP_AT(clap_plugin_render_t, set, 8);
ORVALE_CLAP_LAYOUT(clap_host_log_t, 8, 8);
ORVALE_CLAP_LAYOUT(clap_host_thread_check_t, 16, 8);
ORVALE_CLAP_AT(clap_host_thread_check_t, is_main_thread, 0);
ORVALE_CLAP_AT(clap_host_thread_check_t, is_audio_thread, 8);

#undef ORVALE_CLAP_LAYOUT
#undef ORVALE_CLAP_AT
#endif

}  // namespace orvale_clap
