#include "render/rom_listing.h"

#include <orvale/sc55.hpp>
#include <sys/stat.h>

namespace {

// The sizes the loader reads: main ROM 1 is the main MCU's 32 KB of
// program, the sub-MCU ROM its 4 KB, the wave ROMs 1 or 2 MB.
constexpr uint64_t kRom1Bytes = 0x8000;
constexpr uint64_t kSubMcuRomBytes = 0x1000;

// What the loader reads of each slot: the least a file must hold (and, for ROM 2, the
// sizes it takes), so that the list can say a file is of the wrong size as loading would.
struct SlotNeed {
    // In bytes, with no upper bound; not consulted when rom2 is set.
    uint64_t min = 0;
    bool rom2 = false;      // 256 KB exactly, or 512 KB
    bool optional = false;  // the JV-880's expansion and card images
};

SlotNeed slot_need(orvale::Model model, int slot) {
    using orvale::Model;
    // The SC-55mk1's board: three 1 MB wave ROMs and no sub-MCU.
    const bool mk1 = model == Model::SC55mk1 || model == Model::CM300 || model == Model::SC155;
    const bool jv880 = model == Model::JV880;
    switch (slot) {
        case 0:
            return {kRom1Bytes};
        case 1:
            return {0x40000, true};
        case 2:
            return {mk1 ? 0x100000u : 0x200000u};
        case 3:
            return {jv880 ? 0x200000u : 0x100000u};
        case 4:
            if (mk1) return {0x100000};
            if (jv880) return {1, false, true};
            return {kSubMcuRomBytes};
        default:
            return {1, false, true};
    }
}

}  // namespace

int list_rom_sets(const std::string& dir, std::FILE* out) {
    int complete = 0, seen = 0;
    for (int m = 0; m < orvale::kModelCount; ++m) {
        const auto model = orvale::Model(m);
        std::string lines;
        bool any = false, ok = true;
        for (int slot = 0; slot < orvale::kRomSlotCount; ++slot) {
            const char* name = orvale::model_file_name(model, slot);
            // A null name means the model has no file for this slot, which does not count against
            // the set.
            if (!name) continue;
            const SlotNeed need = slot_need(model, slot);
            const std::string path = dir + "/" + name;
            struct stat st;
            std::string state;
            // The mode is looked at only after stat succeeds, since st is not filled in otherwise.
            // A directory with the right name counts as missing.
            if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                state = need.optional ? "missing (optional)" : "missing";
                if (!need.optional) ok = false;
            } else {
                any = true;
                const uint64_t size = uint64_t(st.st_size);
                const bool fits = need.rom2 ? (size == 0x40000 || size >= 0x80000) : size >= need.min;
                if (fits) {
                    state = "found, " + std::to_string(size) + " bytes";
                } else {
                    state = "wrong size: " + std::to_string(size) + " bytes, needs " +
                            (need.rom2 ? std::string("262144 or 524288")
                                       : "at least " + std::to_string(need.min));
                    // An optional file counts too once it is present: an empty one is below its
                    // minimum of 1 and makes the set incomplete.
                    ok = false;
                }
            }
            lines += "  " + std::string(name) + ": " + state + "\n";
        }
        // A model without a single file present is left out of the report.
        if (!any) continue;
        ++seen;
        if (ok) ++complete;
        std::fprintf(out, "%s (%s): %s\n%s", orvale::model_key(model), orvale::model_name(model),
                     ok ? "complete" : "incomplete", lines.c_str());
    }
    if (!seen) std::fprintf(out, "no ROM set files in '%s'\n", dir.c_str());
    return complete;
}
