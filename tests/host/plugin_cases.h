// The plug-ins the end-to-end tests run against: the native library always,
// and the cross-built DLL in the emulated CPU when the build names one.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "host/emulated_plugin.h"
#include "host/plugin.h"

namespace qvtest {

struct PluginCase {
    std::string label;  // test name suffix
    std::string path;
    bool emulated;
    qvhost::FloatingPointState fp;  // the state the host process is in when it calls
    bool isolated = false;          // loaded as qv-gray loads it: the DLL in a process of its own
};

inline void PrintTo(const PluginCase& c, std::ostream* os) { *os << c.label; }

inline bool HaveDll() { return std::string(QV_GRAY_DLL).size() > 0; }

inline std::string PrintCase(const testing::TestParamInfo<PluginCase>& info) { return info.param.label; }

// Loads the plug-in: an isolated case goes through the same dispatch qv-gray
// uses; the DLL otherwise runs in this process, where its emulated calls can
// be inspected, in the case's floating-point state.
inline std::unique_ptr<qvhost::Plugin> Load(const PluginCase& c) {
    if (c.emulated && !c.isolated) return std::make_unique<qvhost::EmulatedPlugin>(c.path, c.fp);
    return qvhost::LoadPlugin(c.path);
}

// Runs a native call with the case's MXCSR in force (the emulated CPU sets its own).
class HostFloatingPointState {
public:
    explicit HostFloatingPointState(const PluginCase& c) {
#if defined(__SSE__)
        if (!c.emulated) {
            saved_ = _mm_getcsr();
            _mm_setcsr(c.fp.mxcsr);
            active_ = true;
        }
#else
        (void)c;
#endif
    }
    ~HostFloatingPointState() {
#if defined(__SSE__)
        if (active_) _mm_setcsr(saved_);
#endif
    }

private:
    unsigned saved_ = 0;
    bool active_ = false;
};

// One reference table: the slider triple and its 4096 entries.
struct ReferenceTable {
    int32_t curve, strength, tolerance;
    std::vector<int32_t> entries;
};

// tests/reference/thresholds.txt: "curve strength tolerance: entry0 delta1 delta2 ...".
inline std::vector<ReferenceTable> ReadReferenceTables() {
    std::ifstream in(std::string(QV_REFERENCE_DIR) + "/thresholds.txt");
    if (!in) throw std::runtime_error("cannot open the reference thresholds");
    std::vector<ReferenceTable> tables;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        ReferenceTable t{};
        char colon = 0;
        fields >> t.curve >> t.strength >> t.tolerance >> colon;
        int32_t value = 0, step = 0;
        fields >> value;
        t.entries.push_back(value);
        while (fields >> step) t.entries.push_back(value += step);
        if (colon != ':' || t.entries.size() != 4096) throw std::runtime_error("malformed reference line: " + line.substr(0, 40));
        tables.push_back(std::move(t));
    }
    return tables;
}

}  // namespace qvtest
