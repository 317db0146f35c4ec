// The ROM settings as a DAW shows and sets them: a file chosen where the
// folder is wanted, the settings reported back on the notify port (after a
// load, after a restore, in answer to patch:Get), the ROM set as a list of
// models on a port of its own (and the text form older projects saved), the
// log lines that say what is wrong with a folder, and the plugin's metadata.
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/state/state.h>
#include <orvale/sc55.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lv2/lv2_host.h"
#include "support/jack_server.h"
#include "support/rom_fixture.h"

namespace {

using namespace orvale_lv2_test;

float peak(const std::vector<float>& x) {
    float m = 0;
    for (float v : x) m = std::max(m, std::fabs(v));
    return m;
}

// A short tune on channel 1 (the demo firmware's sine) and its peak.
float plays(Instance& inst) {
    inst.clear_output();
    inst.run(256, {midi(0, {0xC0, 0}), midi(1, {0x90, 69, 100})});
    for (int i = 0; i < 30; ++i) inst.run(256);
    return peak(inst.left());
}

// The last report of `property`, or an empty one.
Report last_report(const Instance& inst, const std::string& property) {
    Report found;
    for (const Report& r : inst.reports())
        if (r.property == property) found = r;
    return found;
}

// The demo set's folder by a file inside it, with and without a trailing part.
TEST(Lv2RomDirectory, AFileStandsForTheFolderThatHoldsIt) {
    const std::string file = kDemoRoms + "/sc55_rom1.bin";
    ASSERT_TRUE(std::filesystem::is_regular_file(file));
    Instance inst(48000);
    ASSERT_TRUE(inst.ok());
    inst.load(file);
    const std::string log = inst.log_text();
    EXPECT_NE(log.find("ROMs loaded from " + kDemoRoms + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(LV2_LOG__Error), std::string::npos) << log;
    EXPECT_GT(plays(inst), 0.05f);
    // And the host is told the folder, which is also what a project saves.
    const Report r = last_report(inst, kRomDirectoryUri);
    EXPECT_EQ(r.value, kDemoRoms);
    EXPECT_EQ(r.type, LV2_ATOM__Path);
    orvale_test::TempDir dir("orvale-lv2-file-");
    LilvState* state = inst.save_state(dir.path());
    ASSERT_NE(state, nullptr);
    char* text = lilv_state_to_string(world(), inst.urids().map_feature(), inst.urids().unmap_feature(), state,
                                      "urn:orvale:test-state", nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text).find("sc55_rom1.bin"), std::string::npos) << text;
    lilv_free(text);
    lilv_state_free(state);
}

TEST(Lv2Notify, SettingsAreReportedAfterEachLoadAndRestore) {
    Instance inst(48000);
    ASSERT_TRUE(inst.ok());
    inst.run(64);
    EXPECT_TRUE(inst.reports().empty());  // nothing loaded, nothing to tell

    // A patch:Set is worked after its block; the next block reports both settings.
    inst.run(64, {set_string(3, kRomSetUri, "mk1")});
    inst.run(64, {set_path(0, kRomDirectoryUri, kDemoRoms)});
    inst.clear_reports();
    inst.run(64);
    ASSERT_EQ(inst.reports().size(), 2u);
    EXPECT_EQ(inst.reports()[0].property, kRomDirectoryUri);
    EXPECT_EQ(inst.reports()[0].value, kDemoRoms);
    EXPECT_EQ(inst.reports()[1].property, kRomSetUri);
    EXPECT_EQ(inst.reports()[1].value, "mk1");
    EXPECT_EQ(inst.reports()[1].type, LV2_ATOM__String);
    inst.clear_reports();
    inst.run(64);
    EXPECT_TRUE(inst.reports().empty());  // once per load, not every block

    // A failed load is reported too: the host shows what was chosen.
    inst.run(64, {set_path(0, kRomDirectoryUri, "/nonexistent/orvale-roms")});
    inst.clear_reports();
    inst.run(64);
    EXPECT_EQ(last_report(inst, kRomDirectoryUri).value, "/nonexistent/orvale-roms");

    // A restore, from a state with other settings.
    Instance other(48000);
    other.run(1, {set_string(0, kRomSetUri, "auto")});
    other.load(kDemoRoms);
    orvale_test::TempDir dir("orvale-lv2-notify-");
    LilvState* state = other.save_state(dir.path());
    ASSERT_NE(state, nullptr);
    inst.restore_state(state);
    inst.clear_reports();
    inst.run(64);
    EXPECT_EQ(last_report(inst, kRomDirectoryUri).value, kDemoRoms);
    EXPECT_EQ(last_report(inst, kRomSetUri).value, "auto");
    EXPECT_GT(plays(inst), 0.05f);
    lilv_state_free(state);
}

TEST(Lv2Notify, PatchGetIsAnsweredInTheSameBlock) {
    Instance inst(48000);
    ASSERT_TRUE(inst.ok());
    // Before anything is loaded (a host asks as it opens the plugin's window): no folder, auto.
    inst.run(64, {get_parameter(0)});
    ASSERT_EQ(inst.reports().size(), 2u);
    EXPECT_EQ(inst.reports()[0].property, kRomDirectoryUri);
    EXPECT_EQ(inst.reports()[0].value, "");
    EXPECT_EQ(inst.reports()[1].property, kRomSetUri);
    EXPECT_EQ(inst.reports()[1].value, "auto");
    inst.run(1, {set_string(0, kRomSetUri, "mk1")});
    inst.load(kDemoRoms);
    inst.run(64);
    struct Case {
        const char* name;
        std::string property;  // asked for; empty: all
        std::vector<std::string> answered;
    };
    const Case cases[] = {{"all", "", {kRomDirectoryUri, kRomSetUri}},
                          {"directory", kRomDirectoryUri, {kRomDirectoryUri}},
                          {"ROM set", kRomSetUri, {kRomSetUri}},
                          {"not ours", "urn:orvale:sc55#gain", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inst.clear_reports();
        const uint32_t block = inst.blocks_run();
        inst.run(64, {get_parameter(10, c.property)});
        std::vector<std::string> answered;
        for (const Report& r : inst.reports()) {
            EXPECT_EQ(r.block, block);
            answered.push_back(r.property);
            EXPECT_EQ(r.value, r.property == kRomSetUri ? std::string("mk1") : kDemoRoms);
        }
        EXPECT_EQ(answered, c.answered);
    }
}

// --- the ROM set port ---------------------------------------------------------------------

TEST(Lv2RomSetPort, IsAnIntegerListOfAutoAndTheNineModels) {
    const LilvPlugin* p = plugin();
    ASSERT_NE(p, nullptr);
    LilvNode* symbol = lilv_new_string(world(), "rom_set");
    const LilvPort* port = lilv_plugin_get_port_by_symbol(p, symbol);
    lilv_node_free(symbol);
    ASSERT_NE(port, nullptr);
    for (const char* property : {LV2_CORE__integer, LV2_CORE__enumeration}) {
        LilvNode* n = lilv_new_uri(world(), property);
        EXPECT_TRUE(lilv_port_has_property(p, port, n)) << property;
        lilv_node_free(n);
    }
    LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
    lilv_port_get_range(p, port, &def, &min, &max);
    ASSERT_TRUE(def && min && max);
    EXPECT_EQ(lilv_node_as_float(def), 0.0f);
    EXPECT_EQ(lilv_node_as_float(min), 0.0f);
    EXPECT_EQ(lilv_node_as_float(max), float(orvale::kModelCount));
    std::map<int, std::string> points;
    LilvScalePoints* sp = lilv_port_get_scale_points(p, port);
    ASSERT_NE(sp, nullptr);
    LILV_FOREACH(scale_points, i, sp) {
        const LilvScalePoint* pt = lilv_scale_points_get(sp, i);
        points[int(lilv_node_as_float(lilv_scale_point_get_value(pt)))] =
            lilv_node_as_string(lilv_scale_point_get_label(pt));
    }
    const std::map<int, std::string> expected = {
        {0, "Auto"},     {1, "SC-55mk2"}, {2, "SC-55st"},  {3, "SC-55mk1"}, {4, "CM-300/SCC-1"},
        {5, "JV-880"},   {6, "SCB-55"},   {7, "RLP-3237"}, {8, "SC-155"},   {9, "SC-155mk2"}};
    EXPECT_EQ(points, expected);
    // The labels are the models' own names, in the library's order.
    for (int m = 0; m < orvale::kModelCount; ++m) EXPECT_EQ(points[m + 1], orvale::model_name(orvale::Model(m)));
    lilv_scale_points_free(sp);
    for (LilvNode* n : {def, min, max}) lilv_node_free(n);

    // As lv2info shows it.
    orvale_test::ProcessOptions po;
    po.env["LV2_PATH"] = std::string(ORVALE_BUILD_DIR) + "/lv2:/usr/lib/lv2";
    const auto r = orvale_test::run_process(orvale_test::find_program("lv2info"), {kPluginUri}, po);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const size_t at = r.out.find("Symbol:      rom_set");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string section = r.out.substr(at, 600);
    EXPECT_NE(section.find("Name:        ROM set"), std::string::npos) << section;
    EXPECT_NE(section.find(LV2_CORE__enumeration), std::string::npos) << section;
    EXPECT_NE(section.find("Maximum:     9.000000"), std::string::npos) << section;
}

TEST(Lv2RomSetPort, ChoosesTheModelToLoad) {
    Instance inst(48000);
    ASSERT_TRUE(inst.ok());
    inst.load(kDemoRoms);  // auto: the demo set is found as an SC-55mk1 set
    EXPECT_NE(inst.log_text().find("SC-55mk1 ROMs loaded"), std::string::npos) << inst.log_text();
    // JV-880 (5): the demo folder has none of its files.
    inst.rom_set = 5;
    inst.run(64);
    inst.run(64);
    EXPECT_NE(inst.log_text().find("files of the JV-880 missing in " + kDemoRoms), std::string::npos)
        << inst.log_text();
    EXPECT_EQ(last_report(inst, kRomSetUri).value, "jv880");
    EXPECT_EQ(plays(inst), 0.0f);
    // SC-55mk1 (3) plays again.
    inst.rom_set = 3;
    inst.run(64);
    inst.run(64);
    EXPECT_EQ(last_report(inst, kRomSetUri).value, "mk1");
    EXPECT_GT(plays(inst), 0.05f);
    // Back to Auto (0) is a change too.
    inst.rom_set = 0;
    inst.run(64);
    inst.run(64);
    EXPECT_EQ(last_report(inst, kRomSetUri).value, "auto");
}

// A project saved before the port existed has the ROM set as text only, and
// the host leaves the port at its default, Auto: the text holds.
TEST(Lv2RomSetPort, AtItsDefaultLeavesTheSavedTextAlone) {
    const std::string turtle = std::string(
                                   "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
                                   "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                   "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                                   "<urn:orvale:test-state> a <http://lv2plug.in/ns/ext/presets#Preset> ;\n"
                                   "  lv2:appliesTo <urn:orvale:sc55> ;\n"
                                   "  state:state [\n"
                                   "    <urn:orvale:sc55#romDirectory> \"") +
                               kDemoRoms +
                               "\"^^atom:Path ;\n"
                               "    <urn:orvale:sc55#romSet> \"jv880\"\n"
                               "  ] .\n";
    Instance inst(48000);
    ASSERT_TRUE(inst.ok());
    LilvState* state = lilv_state_new_from_string(world(), inst.urids().map_feature(), turtle.c_str());
    ASSERT_NE(state, nullptr);
    inst.restore_state(state);
    for (int i = 0; i < 4; ++i) inst.run(64);
    // Still the JV-880 the text named (whose files the demo folder lacks), not Auto.
    EXPECT_EQ(last_report(inst, kRomSetUri).value, "jv880");
    EXPECT_EQ(inst.log_text().find("ROMs loaded"), std::string::npos) << inst.log_text();
    lilv_state_free(state);
}

// --- what the log says --------------------------------------------------------------------

struct FolderCase {
    const char* name;
    std::string directory;
    std::string rom_set;
    std::string says;  // the line's text after "silent: "
};

TEST(Lv2RomMessages, SayWhichCaseItIs) {
    orvale_test::TempDir empty("orvale-lv2-empty-");
    orvale_test::TempDir strangers("orvale-lv2-strangers-");
    orvale_test::write_file(strangers.file("notes.txt"), {'h', 'i'});
    orvale_test::RomSetFixture partial(RomSet::SC55mk1);  // wave ROM 3 missing
    partial.form(4, orvale_test::FileForm::Missing).write();
    orvale_test::RomSetFixture mk2(RomSet::SC55mk2);  // ROM 2 and the sub-MCU ROM missing
    mk2.form(1, orvale_test::FileForm::Missing).form(4, orvale_test::FileForm::Missing).write();
    const FolderCase cases[] = {
        {"missing folder", "/nonexistent/orvale-roms", "auto",
         "the ROM directory /nonexistent/orvale-roms does not exist"},
        {"not a folder", "/dev/null", "auto",
         "/dev/null is not a folder (a folder holding the ROM files is wanted)"},
        {"empty folder", empty.path(), "auto", "the ROM directory " + empty.path() + " is empty"},
        {"no ROM file at all", strangers.path(), "auto",
         "the ROM directory " + strangers.path() + " holds no ROM file of any model"},
        {"detected model, a file missing", partial.dir(), "auto",
         "files of the SC-55mk1 missing in " + partial.dir() + ": sc55_waverom3.bin"},
        {"detected model, two files missing", mk2.dir(), "auto",
         "files of the SC-55mk2 missing in " + mk2.dir() + ": rom2.bin, rom_sm.bin"},
        {"chosen model", partial.dir(), "mk1",
         "files of the SC-55mk1 missing in " + partial.dir() + ": sc55_waverom3.bin"},
        {"chosen model, none of its files", kDemoRoms, "cm300",
         "files of the CM-300/SCC-1 missing in " + kDemoRoms +
             ": cm300_rom1.bin, cm300_rom2.bin, cm300_waverom1.bin, cm300_waverom2.bin, cm300_waverom3.bin"},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        Instance inst(48000);
        ASSERT_TRUE(inst.ok());
        inst.run(1, {set_string(0, kRomSetUri, c.rom_set)});
        inst.load(c.directory);
        const std::string want = std::string(LV2_LOG__Error) + " Orvale SC-55: silent: " + c.says + "\n";
        const auto log = inst.log();
        EXPECT_NE(std::find(log.begin(), log.end(), want), log.end()) << inst.log_text();
    }
}

// No folder yet is the normal state of a new instance: a note, not an error.
TEST(Lv2RomMessages, NoFolderYetIsANote) {
    const std::string note = std::string(LV2_LOG__Note) + " Orvale SC-55: silent: no ROM directory is set\n";
    {
        SCOPED_TRACE("a ROM set before any folder");
        Instance inst(48000);
        inst.run(1, {set_string(0, kRomSetUri, "mk1")});
        inst.run(1);
        const auto log = inst.log();
        EXPECT_NE(std::find(log.begin(), log.end(), note), log.end()) << inst.log_text();
        EXPECT_EQ(inst.log_text().find(LV2_LOG__Error), std::string::npos) << inst.log_text();
    }
    {
        SCOPED_TRACE("an empty state");
        Instance fresh(48000);
        orvale_test::TempDir dir("orvale-lv2-empty-state-");
        LilvState* state = fresh.save_state(dir.path());
        ASSERT_NE(state, nullptr);
        Instance inst(48000);
        inst.restore_state(state);
        inst.run(1);
        const auto log = inst.log();
        EXPECT_NE(std::find(log.begin(), log.end(), note), log.end()) << inst.log_text();
        EXPECT_EQ(inst.log_text().find(LV2_LOG__Error), std::string::npos) << inst.log_text();
        lilv_state_free(state);
    }
}

// --- metadata ---------------------------------------------------------------------------------

TEST(Lv2Metadata, LicenceMaintainerAndVersion) {
    const LilvPlugin* p = plugin();
    ASSERT_NE(p, nullptr);
    auto values = [&](const char* predicate) {
        LilvNode* pred = lilv_new_uri(world(), predicate);
        LilvNodes* nodes = lilv_plugin_get_value(p, pred);
        std::vector<std::string> out;
        LILV_FOREACH(nodes, i, nodes) out.push_back(lilv_node_as_string(lilv_nodes_get(nodes, i)));
        lilv_nodes_free(nodes);
        lilv_node_free(pred);
        return out;
    };
    EXPECT_EQ(values("http://usefulinc.com/ns/doap#license").size(), 1u);
    EXPECT_EQ(values("http://usefulinc.com/ns/doap#maintainer").size(), 1u);
    LilvNode* name = lilv_plugin_get_author_name(p);
    ASSERT_NE(name, nullptr);
    EXPECT_FALSE(std::string(lilv_node_as_string(name)).empty());
    lilv_node_free(name);
    // The project's version, 0.1: minor 1, micro 0 (an odd minor: a development version).
    const auto minor = values(LV2_CORE__minorVersion), micro = values(LV2_CORE__microVersion);
    ASSERT_EQ(minor.size(), 1u);
    ASSERT_EQ(micro.size(), 1u);
    EXPECT_EQ(minor[0], "1");
    EXPECT_EQ(micro[0], "0");
}

}  // namespace
