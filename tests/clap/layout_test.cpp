// The host's own check of the records it shares with the plugin: sizes,
// alignments and offsets of 64-bit Linux, as the ABI's tables give them,
// written out here apart from the plugin's declarations so that a field
// misplaced there shows here. And the plugin file's face to a host: one
// exported symbol, the entry's version, the factory, the descriptor and ports.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "clap/clap_host.h"

namespace {

using namespace orvale_clap_test;

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
// sizeof, alignof
static_assert(sizeof(clap_version_t) == 12 && alignof(clap_version_t) == 4);
// The 12-byte version record is padded to 16 so that the pointers after it sit on 8-byte
// boundaries; three pointers of 8 bytes then make 16 + 24 = 40. The symbol test below expects the
// same 40 from the built file.
static_assert(sizeof(clap_plugin_entry_t) == 40 && alignof(clap_plugin_entry_t) == 8);
static_assert(sizeof(clap_plugin_factory_t) == 24);
// Version and padding take 16 bytes and nine pointers take 72, which gives 88.
static_assert(sizeof(clap_plugin_descriptor_t) == 88);
static_assert(sizeof(clap_plugin_t) == 96);
static_assert(sizeof(clap_host_t) == 88);
static_assert(sizeof(clap_process_t) == 64);
static_assert(sizeof(clap_audio_buffer_t) == 32);
static_assert(sizeof(clap_event_header_t) == 16 && alignof(clap_event_header_t) == 4);
// The double velocity raises the alignment from the header's 4 to 8. The 2-byte key at 24 is
// therefore followed by 6 bytes of padding, velocity starts at 32 and the record ends at 40.
static_assert(sizeof(clap_event_note_t) == 40 && alignof(clap_event_note_t) == 8);
static_assert(sizeof(clap_event_param_value_t) == 56);
static_assert(sizeof(clap_event_transport_t) == 104);
// No member needs more than 4-byte alignment: the header's 16 bytes, a 2-byte port and 3 data
// bytes come to 21, rounded up to 24.
static_assert(sizeof(clap_event_midi_t) == 24 && alignof(clap_event_midi_t) == 4);
static_assert(sizeof(clap_event_midi_sysex_t) == 40);
static_assert(sizeof(clap_input_events_t) == 24 && sizeof(clap_output_events_t) == 16);
// The 256-byte name runs from 4 to 260. Flags and channel count end at 268, the port type pointer
// moves up to 272, and the 4-byte pair id at 280 is padded at the tail to 288.
static_assert(sizeof(clap_audio_port_info_t) == 288);
// There is no pointer in this record, so it keeps 4-byte alignment and ends right after its name,
// 12 + 256 = 268, with no tail padding.
static_assert(sizeof(clap_note_port_info_t) == 268 && alignof(clap_note_port_info_t) == 4);
// The module path fills 1024 bytes from 272 to 1296, and three doubles of 8 bytes bring the end to
// 1320.
static_assert(sizeof(clap_param_info_t) == 1320);
static_assert(sizeof(clap_plugin_params_t) == 48 && sizeof(clap_host_params_t) == 24);
static_assert(sizeof(clap_plugin_audio_ports_t) == 16 && sizeof(clap_plugin_note_ports_t) == 16);
static_assert(sizeof(clap_istream_t) == 16 && sizeof(clap_ostream_t) == 16);
static_assert(sizeof(clap_plugin_state_t) == 16 && sizeof(clap_plugin_render_t) == 16);
static_assert(sizeof(clap_plugin_latency_t) == 8 && sizeof(clap_plugin_tail_t) == 8);
static_assert(sizeof(clap_host_log_t) == 8 && sizeof(clap_host_thread_check_t) == 16);
// Offsets the host reads or writes.
static_assert(offsetof(clap_plugin_entry_t, init) == 16 && offsetof(clap_plugin_entry_t, get_factory) == 32);
static_assert(offsetof(clap_plugin_factory_t, create_plugin) == 16);
static_assert(offsetof(clap_plugin_descriptor_t, id) == 16 && offsetof(clap_plugin_descriptor_t, version) == 64 &&
              offsetof(clap_plugin_descriptor_t, features) == 80);
// This record is twelve pointers, so two of them swapped would leave its size at 96. Only the
// offsets show that a call goes through the right one.
static_assert(offsetof(clap_plugin_t, init) == 16 && offsetof(clap_plugin_t, activate) == 32 &&
              offsetof(clap_plugin_t, reset) == 64 && offsetof(clap_plugin_t, process) == 72 &&
              offsetof(clap_plugin_t, get_extension) == 80 && offsetof(clap_plugin_t, on_main_thread) == 88);
static_assert(offsetof(clap_host_t, host_data) == 16 && offsetof(clap_host_t, get_extension) == 56 &&
              offsetof(clap_host_t, request_callback) == 80);
// The frame count is 4 bytes at 8, so 4 bytes of padding come before the transport pointer at 16.
// The two port counts share one 8-byte slot, at 40 and 44, and need none.
static_assert(offsetof(clap_process_t, frames_count) == 8 && offsetof(clap_process_t, transport) == 16 &&
              offsetof(clap_process_t, audio_outputs) == 32 && offsetof(clap_process_t, audio_inputs_count) == 40 &&
              offsetof(clap_process_t, audio_outputs_count) == 44 && offsetof(clap_process_t, in_events) == 48 &&
              offsetof(clap_process_t, out_events) == 56);
static_assert(offsetof(clap_audio_buffer_t, data64) == 8 && offsetof(clap_audio_buffer_t, channel_count) == 16 &&
              offsetof(clap_audio_buffer_t, latency) == 20 && offsetof(clap_audio_buffer_t, constant_mask) == 24);
static_assert(offsetof(clap_event_header_t, time) == 4 && offsetof(clap_event_header_t, space_id) == 8 &&
              offsetof(clap_event_header_t, type) == 10 && offsetof(clap_event_header_t, flags) == 12);
static_assert(offsetof(clap_event_note_t, note_id) == 16 && offsetof(clap_event_note_t, port_index) == 20 &&
              offsetof(clap_event_note_t, channel) == 22 && offsetof(clap_event_note_t, key) == 24 &&
              offsetof(clap_event_note_t, velocity) == 32);
// Two gaps matter here: 4 bytes after param_id, so that the cookie pointer lands on 24, and 6
// bytes after the 2-byte key at 40, so that the double lands on 48.
static_assert(offsetof(clap_event_param_value_t, param_id) == 16 && offsetof(clap_event_param_value_t, cookie) == 24 &&
              offsetof(clap_event_param_value_t, note_id) == 32 && offsetof(clap_event_param_value_t, key) == 40 &&
              offsetof(clap_event_param_value_t, value) == 48);
static_assert(offsetof(clap_event_midi_t, port_index) == 16 && offsetof(clap_event_midi_t, data) == 18);
static_assert(offsetof(clap_event_midi_sysex_t, buffer) == 24 && offsetof(clap_event_midi_sysex_t, size) == 32);
static_assert(offsetof(clap_audio_port_info_t, name) == 4 && offsetof(clap_audio_port_info_t, flags) == 260 &&
              offsetof(clap_audio_port_info_t, channel_count) == 264 &&
              offsetof(clap_audio_port_info_t, port_type) == 272 &&
              offsetof(clap_audio_port_info_t, in_place_pair) == 280);
static_assert(offsetof(clap_note_port_info_t, supported_dialects) == 4 &&
              offsetof(clap_note_port_info_t, preferred_dialect) == 8 && offsetof(clap_note_port_info_t, name) == 12);
static_assert(offsetof(clap_param_info_t, cookie) == 8 && offsetof(clap_param_info_t, name) == 16 &&
              offsetof(clap_param_info_t, module) == 272 && offsetof(clap_param_info_t, min_value) == 1296 &&
              offsetof(clap_param_info_t, max_value) == 1304 && offsetof(clap_param_info_t, default_value) == 1312);
static_assert(offsetof(clap_plugin_params_t, get_value) == 16 && offsetof(clap_plugin_params_t, value_to_text) == 24 &&
              offsetof(clap_plugin_params_t, text_to_value) == 32 && offsetof(clap_plugin_params_t, flush) == 40);
static_assert(offsetof(clap_istream_t, read) == 8 && offsetof(clap_ostream_t, write) == 8);
static_assert(offsetof(clap_plugin_state_t, load) == 8 && offsetof(clap_plugin_render_t, set) == 8);
static_assert(offsetof(clap_host_thread_check_t, is_audio_thread) == 8 &&
              offsetof(clap_host_params_t, request_flush) == 16);
#endif

// Reads the dynamic symbol table through readelf, which must be on the path. A command that cannot
// run still gives a valid pipe from popen, but then no symbol is collected and the comparisons at
// the end fail.
TEST(ClapFile, ExportsOnlyClapEntryAsAFortyByteObject) {
    FILE* p = popen(("readelf -W --dyn-syms " + kPluginFile).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> defined;
    std::string entry_line;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        // Each width in the format below is one less than its buffer, which leaves room for the
        // terminating null.
        char num[32], value[64], type[32], bind[32], vis[32], ndx[32], name[512];
        unsigned long size = 0;
        // Only rows with all eight columns count. The heading row stops at its third word, "Size",
        // which is no number, and a symbol without a name gives seven fields, so both are passed
        // over.
        if (std::sscanf(line, "%31s %63s %lu %31s %31s %31s %31s %511s", num, value, &size, type, bind, vis, ndx,
                        name) != 8)
            continue;
        // Undefined symbols are what the plugin imports, and local ones cannot be linked to from
        // outside. Weak definitions stay in, since a host could see those too.
        if (!std::strcmp(ndx, "UND") || !std::strcmp(bind, "LOCAL")) continue;
        std::string n = name;
        // A versioned symbol is printed with its version after an at sign, so "clap_entry@@V1" is
        // cut to "clap_entry" before it is compared.
        if (const size_t at = n.find('@'); at != std::string::npos) n.resize(at);
        defined.insert(n);
        if (n == "clap_entry") entry_line = std::string(type) + " " + bind + " " + std::to_string(size);
    }
    pclose(p);
    EXPECT_EQ(defined, std::set<std::string>{"clap_entry"});
    // OBJECT says that the symbol is data and not a function. The string stays empty if the symbol
    // was not found, so that case fails here as well.
    EXPECT_EQ(entry_line, "OBJECT GLOBAL 40");
}

TEST(ClapFile, DescriptorOfOneInstrument) {
    Bundle bundle;
    ASSERT_TRUE(bundle.ok()) << bundle.error();
    const clap_plugin_entry_t* e = bundle.entry();
    EXPECT_EQ(e->clap_version.major, 1u);
    EXPECT_EQ(e->get_factory("clap.preset-discovery-factory/2"), nullptr);
    const clap_plugin_factory_t* f = bundle.factory();
    ASSERT_EQ(f->get_plugin_count(f), 1u);
    // The count is one, so index 1 is the first past the end and must give null.
    EXPECT_EQ(f->get_plugin_descriptor(f, 1), nullptr);
    const clap_plugin_descriptor_t* d = f->get_plugin_descriptor(f, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->clap_version.major, 1u);
    EXPECT_STREQ(d->id, "org.orvale.sc55");
    EXPECT_STREQ(d->name, "Orvale SC-55");
    // The wording of these three is left free; they only have to be present and not empty. The
    // null check must come first because strlen reads through the pointer.
    for (const char* s : {d->vendor, d->version, d->description}) {
        ASSERT_NE(s, nullptr);
        EXPECT_GT(std::strlen(s), 0u);
    }
    std::set<std::string> features;
    // The feature list ends at a null pointer and carries no count. Collecting it in a set makes
    // the comparison independent of the order in which the plugin lists them.
    for (const char* const* at = d->features; *at; ++at) features.insert(*at);
    EXPECT_EQ(features, (std::set<std::string>{"instrument", "synthesizer", "stereo"}));

    // Another id, or a host of a pre-release version, gets no plugin.
    clap_host_t host{};
    // With an acceptable host version, the unknown id is the only reason to refuse; the second
    // case turns this round, with the right id and major version 0. The host's function pointers
    // are null in both, so the refusal has to come without calling any of them.
    host.clap_version = {1, 2, 10};
    EXPECT_EQ(f->create_plugin(f, &host, "org.orvale.other"), nullptr);
    host.clap_version = {0, 19, 0};
    EXPECT_EQ(f->create_plugin(f, &host, "org.orvale.sc55"), nullptr);
}

TEST(ClapFile, NoAudioInputOneStereoMainOutputOneNoteInputForMidiAndClapNotes) {
    Bundle bundle;
    Instance inst(bundle);
    ASSERT_TRUE(inst.ok());
    const auto* audio = inst.extension<clap_plugin_audio_ports_t>("clap.audio-ports");
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->count(inst.plugin(), true), 0u);
    ASSERT_EQ(audio->count(inst.plugin(), false), 1u);
    clap_audio_port_info_t a;
    // Filling the record with a pattern first exposes a field that get leaves unwritten: an
    // untouched id would read 0xA5A5A5A5 and not 0.
    std::memset(&a, 0xA5, sizeof a);
    ASSERT_TRUE(audio->get(inst.plugin(), 0, false, &a));
    EXPECT_EQ(a.id, 0u);
    EXPECT_GT(std::strlen(a.name), 0u);
    EXPECT_EQ(a.flags, 1u);  // main
    EXPECT_EQ(a.channel_count, 2u);
    ASSERT_NE(a.port_type, nullptr);
    EXPECT_STREQ(a.port_type, "stereo");
    // All bits set is CLAP's invalid id: this output has no input port to share a buffer with.
    EXPECT_EQ(a.in_place_pair, 0xFFFFFFFFu);
    // First an index past the only output, then an index that is valid for outputs but asked for
    // on the input side, which has no ports.
    EXPECT_FALSE(audio->get(inst.plugin(), 1, false, &a));
    EXPECT_FALSE(audio->get(inst.plugin(), 0, true, &a));

    const auto* notes = inst.extension<clap_plugin_note_ports_t>("clap.note-ports");
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->count(inst.plugin(), false), 0u);
    ASSERT_EQ(notes->count(inst.plugin(), true), 1u);
    clap_note_port_info_t n;
    std::memset(&n, 0xA5, sizeof n);
    ASSERT_TRUE(notes->get(inst.plugin(), 0, true, &n));
    EXPECT_EQ(n.id, 0u);
    // The mask looks at the two lowest bits only, so a plugin that adds further dialects, for
    // example a value of 7, still passes.
    EXPECT_EQ(n.supported_dialects & 3u, 3u);  // CLAP notes and MIDI
    EXPECT_EQ(n.preferred_dialect, 2u);        // MIDI
    EXPECT_GT(std::strlen(n.name), 0u);

    for (const char* id : {"clap.params", "clap.state", "clap.latency", "clap.tail", "clap.render"})
        EXPECT_NE(inst.plugin()->get_extension(inst.plugin(), id), nullptr) << id;
    EXPECT_EQ(inst.plugin()->get_extension(inst.plugin(), "clap.gui"), nullptr);
}

// The parameters as a host lists them, and every ROM set's name both ways.
TEST(ClapFile, GainInDecibelsAndTheRomSetAsNamedChoices) {
    Bundle bundle;
    Instance inst(bundle);
    ASSERT_TRUE(inst.ok());
    const auto* params = inst.extension<clap_plugin_params_t>("clap.params");
    ASSERT_EQ(params->count(inst.plugin()), 2u);
    clap_param_info_t info;
    ASSERT_TRUE(params->get_info(inst.plugin(), 0, &info));
    // get_info takes a position in the list, while the text, value and event calls take this id.
    // The two must not be mixed.
    EXPECT_EQ(info.id, kGainParam);
    EXPECT_STREQ(info.name, "Gain");
    EXPECT_LT(info.min_value, -20.0);
    EXPECT_GE(info.max_value, 0.0);
    EXPECT_EQ(info.default_value, 0.0);
    ASSERT_TRUE(params->get_info(inst.plugin(), 1, &info));
    EXPECT_EQ(info.id, kRomSetParam);
    // Comparing with the whole mask requires both bits; a plain non-zero test would accept either
    // one alone. Other flags are ignored.
    EXPECT_EQ(info.flags & 0x10001u, 0x10001u);  // stepped, an enumeration
    EXPECT_EQ(info.min_value, 0.0);
    EXPECT_EQ(info.max_value, 9.0);
    EXPECT_EQ(info.default_value, 0.0);
    EXPECT_FALSE(params->get_info(inst.plugin(), 2, &info));

    // The index in both arrays is the parameter's value, so their order is part of what is tested:
    // value 5 is shown as "JV-880" and can also be typed as "jv880". The keys are also the
    // spelling used after rom_set in the saved state. A new set needs an entry in both arrays, a
    // higher loop bound and a higher maximum above.
    const char* names[] = {"auto",    "SC-55mk2", "SC-55st",  "SC-55mk1", "CM-300/SCC-1",
                           "JV-880",  "SCB-55",   "RLP-3237", "SC-155",   "SC-155mk2"};
    const char* keys[] = {"auto", "mk2", "st", "mk1", "cm300", "jv880", "scb55", "rlp3237", "sc155", "sc155mk2"};
    for (int v = 0; v < 10; ++v) {
        char text[64];
        ASSERT_TRUE(params->value_to_text(inst.plugin(), kRomSetParam, v, text, sizeof text));
        EXPECT_STREQ(text, names[v]);
        double back = -1;
        ASSERT_TRUE(params->text_to_value(inst.plugin(), kRomSetParam, names[v], &back));
        EXPECT_EQ(back, v);
        // Put back to a value outside 0 to 9, because the first conversion has left the right
        // answer here and a second one that wrote nothing would otherwise pass.
        back = -1;
        ASSERT_TRUE(params->text_to_value(inst.plugin(), kRomSetParam, keys[v], &back));
        EXPECT_EQ(back, v);
    }
    // Value 1 is "SC-55mk2", which needs 9 bytes with its null. With room for 4 the call has to
    // report failure and not hand back a shortened name.
    char tiny[4];
    EXPECT_FALSE(params->value_to_text(inst.plugin(), kRomSetParam, 1, tiny, sizeof tiny));
    double v = 0;
    EXPECT_FALSE(params->text_to_value(inst.plugin(), kRomSetParam, "SC-88", &v));
    char text[64];
    ASSERT_TRUE(params->value_to_text(inst.plugin(), kGainParam, -6.0, text, sizeof text));
    EXPECT_STREQ(text, "-6.0 dB");
    ASSERT_TRUE(params->text_to_value(inst.plugin(), kGainParam, "-4.5 dB", &v));
    // -4.5 has an exact binary form, so plain equality is enough.
    EXPECT_EQ(v, -4.5);
    EXPECT_FALSE(params->text_to_value(inst.plugin(), kGainParam, "loud", &v));

    // Flushed while not processing, the values are taken.
    EventList events;
    // The instance is never activated in this test, so these events can reach the plugin only
    // through flush and not through a process call.
    events.param(0, kGainParam, -12.0);
    events.param(0, kRomSetParam, 3.0);
    inst.flush(events);
    EXPECT_EQ(inst.value(kGainParam), -12.0);
    EXPECT_EQ(inst.value(kRomSetParam), 3.0);
}

}  // namespace

#include <filesystem>
#include <fstream>
#include <regex>

namespace {

// The plugin is a front end on the library's public headers: its sources
// include the public headers, the front-end kit and their own folder, and no
// header of the library's insides.
TEST(ClapFile, SourcesUseThePublicHeadersOnly) {
    const std::filesystem::path dir = std::filesystem::path(ORVALE_SOURCE_DIR) / "src" / "clap";
    // Group 1 is the opening mark, which tells quoted from angled includes, and group 2 is the
    // path. The match is tied to the start of the line, so an include behind comment slashes is
    // not counted.
    const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    // Exactly one folder, clap or kit, then lower-case letters and underscores: "clap/clap_host.h"
    // passes, while a deeper path or a digit in the file name does not.
    const std::regex allowed_quoted(R"(^(clap|kit)/[a-z_]+\.h$)");
    int files = 0;
    // Subfolders are not entered. A folder that does not exist makes the iterator throw, which
    // fails the test.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        ++files;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch m;
            if (!std::regex_search(line, m, include)) continue;
            const std::string name = m[2];
            // Adds the source file, line number and header name to any failure below, since the
            // expectations themselves show only the pattern.
            SCOPED_TRACE(entry.path().filename().string() + ":" + std::to_string(number) + " " + name);
            if (m[1] == "\"") {
                EXPECT_TRUE(std::regex_match(name, allowed_quoted));
            } else {
                // Standard and system headers have no folder, or are the public ones
                // (and, in the check against them, the official CLAP headers).
                EXPECT_TRUE(name.find('/') == std::string::npos || name.rfind("orvale/", 0) == 0 ||
                            name == "clap/clap.h");
            }
        }
    }
    // Without a minimum, an empty folder would pass with nothing checked.
    EXPECT_GE(files, 4);
}

}  // namespace
