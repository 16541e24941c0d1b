// The entry of qv_gray_emulator.so (host/emulated_host.h).
#include <exception>
#include <type_traits>

#include "host/emulated_host.h"
#include "host/emulated_plugin.h"

extern "C" __attribute__((visibility("default"))) qvhost::Plugin* qv_load_emulated_plugin(
    const std::string& path, const qvhost::ModuleOptions& options, std::string& error) {
    // The build fails unless this function's type stays identical to EmulatedHostEntry.
    static_assert(std::is_same_v<decltype(&qv_load_emulated_plugin), qvhost::EmulatedHostEntry>);
    try {
        // On success the caller takes ownership of the new plug-in.
        return new qvhost::EmulatedPlugin(path, options);
    } catch (const std::exception& e) {
        // No exception leaves this extern "C" function; each one becomes an error text.
        error = e.what();
    } catch (...) {
        // Exceptions not derived from std::exception get a generic message naming the path.
        error = "cannot load " + path + " in the emulated CPU";
    }
    return nullptr;
}
