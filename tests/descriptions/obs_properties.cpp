// Prints the OBS filter's properties as its module offers them to OBS
// (qv::obs::Properties()): one line each, "id text-key minimum maximum default".
#include <cstdio>

#include "obs/core_adapter.h"

int main() {
    for (const qv::obs::Property& p : qv::obs::Properties()) {
        std::printf("%s %s %d %d %d\n", p.id.c_str(), p.textKey.c_str(), p.min, p.max, p.defaultValue);
    }
    return 0;
}
