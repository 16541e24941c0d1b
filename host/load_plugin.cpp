#include <iconv.h>

#include <stdexcept>

#if QV_HAVE_EMULATOR
#include "host/emulated_plugin.h"
#endif
#include "host/pe_image.h"
#include "host/plugin.h"

namespace qvhost {

// A Windows DLL runs in the emulated CPU; anything else is a native shared library.
std::unique_ptr<Plugin> LoadPlugin(const std::string& path) {
    if (IsPeFile(path)) {
#if QV_HAVE_EMULATOR
        return LoadEmulatedPlugin(path);
#else
        throw std::runtime_error("cannot load " + path + ": this build runs no Windows DLLs (built without the emulated CPU)");
#endif
    }
    return LoadNativePlugin(path);
}

std::string Cp932ToUtf8(const std::string& bytes) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP932 converter on this system");
    std::string out(bytes.size() * 3 + 4, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* dst = out.data();
    size_t outLeft = out.size();
    const size_t rc = iconv(cd, &in, &inLeft, &dst, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) throw std::runtime_error("text is not valid CP932");
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace qvhost
