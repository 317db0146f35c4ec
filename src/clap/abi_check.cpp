// Built only with ORVALE_CLAP_HEADERS set: our declarations against the
// official CLAP headers, record by record and field by field.
// Ours come first, so that no macro of theirs reaches our declarations.
#include <cstddef>

#include "clap/clap_abi.h"

#include <clap/clap.h>

// Holds this project's CLAP declarations against the official ones while compiling, and produces
// no code that runs. SAME compares a record's size and alignment, SAME_AT the place of one field,
// each between the global name and the same name in orvale_clap. A difference stops the build with
// a message naming the record or field. The last lines compare a few constants by value, which no
// layout test could cover.
#define SAME(T)                                                                                     \
    static_assert(sizeof(::T) == sizeof(orvale_clap::T) && alignof(::T) == alignof(orvale_clap::T), \
                  #T " differs from the official headers")
// Only the position is compared: a field of another type at the same offset passes here, unless it
// changes the record's size or alignment or moves a later field that is tested.
#define SAME_AT(T, f) \
    static_assert(offsetof(::T, f) == offsetof(orvale_clap::T, f), #T "::" #f " differs from the official headers")

SAME(clap_version_t);
SAME_AT(clap_version_t, revision);
SAME(clap_plugin_entry_t);
SAME_AT(clap_plugin_entry_t, init);
SAME_AT(clap_plugin_entry_t, deinit);
SAME_AT(clap_plugin_entry_t, get_factory);
SAME(clap_plugin_factory_t);
SAME_AT(clap_plugin_factory_t, create_plugin);
SAME(clap_plugin_descriptor_t);
SAME_AT(clap_plugin_descriptor_t, id);
SAME_AT(clap_plugin_descriptor_t, description);
SAME_AT(clap_plugin_descriptor_t, features);
SAME(clap_plugin_t);
SAME_AT(clap_plugin_t, plugin_data);
SAME_AT(clap_plugin_t, process);
SAME_AT(clap_plugin_t, on_main_thread);
SAME(clap_host_t);
SAME_AT(clap_host_t, host_data);
SAME_AT(clap_host_t, get_extension);
SAME_AT(clap_host_t, request_callback);
SAME(clap_process_t);
SAME_AT(clap_process_t, frames_count);
SAME_AT(clap_process_t, transport);
SAME_AT(clap_process_t, audio_outputs);
SAME_AT(clap_process_t, audio_outputs_count);
SAME_AT(clap_process_t, in_events);
SAME_AT(clap_process_t, out_events);
SAME(clap_audio_buffer_t);
SAME_AT(clap_audio_buffer_t, channel_count);
SAME_AT(clap_audio_buffer_t, constant_mask);
SAME(clap_event_header_t);
// space_id and type are both two bytes wide, so swapping them would keep the record at 16 bytes;
// only the offsets tell them apart.
SAME_AT(clap_event_header_t, space_id);
SAME_AT(clap_event_header_t, type);
SAME_AT(clap_event_header_t, flags);
SAME(clap_event_note_t);
SAME_AT(clap_event_note_t, key);
SAME_AT(clap_event_note_t, velocity);
SAME(clap_event_param_value_t);
SAME_AT(clap_event_param_value_t, cookie);
SAME_AT(clap_event_param_value_t, value);
SAME(clap_event_transport_t);
SAME_AT(clap_event_transport_t, bar_number);
SAME_AT(clap_event_transport_t, tsig_denom);
SAME(clap_event_midi_t);
SAME_AT(clap_event_midi_t, data);
SAME(clap_event_midi_sysex_t);
SAME_AT(clap_event_midi_sysex_t, buffer);
SAME_AT(clap_event_midi_sysex_t, size);
SAME(clap_input_events_t);
SAME_AT(clap_input_events_t, get);
SAME(clap_output_events_t);
SAME_AT(clap_output_events_t, try_push);
SAME(clap_audio_port_info_t);
SAME_AT(clap_audio_port_info_t, flags);
SAME_AT(clap_audio_port_info_t, port_type);
SAME_AT(clap_audio_port_info_t, in_place_pair);
// Records without SAME_AT lines, like this one, are compared by size and alignment alone. Two
// function pointers in swapped order would pass here, so their order rests on the offset checks in
// clap_abi.h.
SAME(clap_plugin_audio_ports_t);
SAME(clap_note_port_info_t);
SAME_AT(clap_note_port_info_t, name);
SAME(clap_plugin_note_ports_t);
SAME(clap_param_info_t);
SAME_AT(clap_param_info_t, module);
SAME_AT(clap_param_info_t, min_value);
SAME_AT(clap_param_info_t, default_value);
SAME(clap_plugin_params_t);
SAME_AT(clap_plugin_params_t, flush);
SAME(clap_host_params_t);
SAME_AT(clap_host_params_t, request_flush);
SAME(clap_istream_t);
SAME(clap_ostream_t);
SAME(clap_plugin_state_t);
SAME(clap_host_state_t);
SAME(clap_plugin_latency_t);
SAME(clap_host_latency_t);
SAME(clap_plugin_tail_t);
SAME(clap_plugin_render_t);
SAME(clap_host_log_t);
SAME(clap_host_thread_check_t);

// The two sides are separate enumerations that may have different underlying types; casting both
// to int64_t compares plain values of one type.
static_assert(int64_t(orvale_clap::CLAP_EVENT_MIDI_SYSEX) == int64_t(::CLAP_EVENT_MIDI_SYSEX));
static_assert(int64_t(orvale_clap::CLAP_EVENT_PARAM_VALUE) == int64_t(::CLAP_EVENT_PARAM_VALUE));
static_assert(int64_t(orvale_clap::CLAP_PARAM_IS_ENUM) == int64_t(::CLAP_PARAM_IS_ENUM));
static_assert(int64_t(orvale_clap::CLAP_NOTE_DIALECT_MIDI) == int64_t(::CLAP_NOTE_DIALECT_MIDI));
